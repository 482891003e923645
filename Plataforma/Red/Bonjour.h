#pragma once
// DNS-SD through the Avahi daemon: the client connection, a registration
// that follows Bonjour's renaming on a name conflict, and one-shot service
// resolution. Internal to Plataforma/Red. Every Avahi callback runs on the
// client's own poll thread; the owners only hand results on from there, and
// never destroy these objects on that thread.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Red/ErrorDeRed.h"
#include "Plataforma/Red/Extremo.h"

namespace zv::plataforma::detalle {

// Bonjour's automatic rename: "Mac" -> "Mac (2)" -> "Mac (3)", kept within
// the 63 bytes of a DNS label without cutting a UTF-8 character.
std::string nombreAlternativo(const std::string& nombre);

// An Avahi error as a network error of the name-service domain.
ErrorDeRed errorDeAvahi(int codigo);

// Where Avahi clients are made and freed: talking to the daemon blocks, and
// must hold up neither the network thread nor an owner's queue. Process-wide.
const ColaSerial& colaDeBonjour();

class ClienteAvahi {
 public:
  using AlCambiarEstado = std::function<void(AvahiClient*, AvahiClientState)>;

  // Connects to the daemon and starts the poll thread. With
  // `esperarAlDemonio`, a missing daemon is waited for (CONNECTING) instead
  // of failing. Null, with `error` set, when it cannot be created.
  static std::unique_ptr<ClienteAvahi> crear(bool esperarAlDemonio, AlCambiarEstado alCambiar, int& error);
  ~ClienteAvahi();
  ClienteAvahi(const ClienteAvahi&) = delete;
  ClienteAvahi& operator=(const ClienteAvahi&) = delete;

  AvahiClient* cliente() const noexcept { return cliente_; }

  // Holds the poll thread's lock, for calls from any other thread.
  class Bloqueo {
   public:
    explicit Bloqueo(const ClienteAvahi& c) : p_(c.poll_) { avahi_threaded_poll_lock(p_); }
    ~Bloqueo() { avahi_threaded_poll_unlock(p_); }
    Bloqueo(const Bloqueo&) = delete;
    Bloqueo& operator=(const Bloqueo&) = delete;

   private:
    AvahiThreadedPoll* p_;
  };

 private:
  ClienteAvahi() = default;
  static void alCambiarCliente(AvahiClient* c, AvahiClientState estado, void* datos);
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* cliente_ = nullptr;
  AlCambiarEstado alCambiar_;
};

// Keeps one service registered until destroyed (which withdraws it), and
// follows the daemon: when it goes, a new client waits for it to come back
// and registers the service again. (Without a system bus there is nothing
// to wait on, and the service stays unadvertised.) `alEstablecer` gets the
// name in use each time a registration is in place (after any rename);
// `alNoAnunciar` gets the reason each time the service cannot be advertised
// or stops being so. Both run on the Avahi thread or on colaDeBonjour(),
// where this object is made and destroyed.
class AnuncioDeServicio {
 public:
  AnuncioDeServicio(std::string nombre, std::string tipo, std::string dominio, std::uint16_t puerto,
                    std::function<void(const std::string&)> alEstablecer,
                    std::function<void(const std::string&)> alNoAnunciar);
  ~AnuncioDeServicio();
  AnuncioDeServicio(const AnuncioDeServicio&) = delete;
  AnuncioDeServicio& operator=(const AnuncioDeServicio&) = delete;

 private:
  // On colaDeBonjour(): lets the old client go and makes a new one.
  void conectar();
  // conectar() on colaDeBonjour(), unless this object is gone by then.
  void conectarEnLaCola();
  void alCambiarCliente(AvahiClient* c, AvahiClientState estado);
  void registrar(AvahiClient* c);
  void noAnunciar(const std::string& motivo);
  static void alCambiarGrupo(AvahiEntryGroup* g, AvahiEntryGroupState estado, void* datos);

  std::string nombre_;
  std::string tipo_;
  std::string dominio_;
  std::uint16_t puerto_;
  std::function<void(const std::string&)> alEstablecer_;
  std::function<void(const std::string&)> alNoAnunciar_;
  // Work queued for colaDeBonjour() runs only while this lives.
  std::shared_ptr<bool> vivo_ = std::make_shared<bool>(true);
  AvahiEntryGroup* grupo_ = nullptr;
  std::unique_ptr<ClienteAvahi> cliente_;
};

// Resolves one service to an address literal and port, once. `alTerminar`
// runs on the Avahi thread with the host and port, or with an error.
class ResolucionDeServicio {
 public:
  struct Resultado {
    std::optional<Extremo> extremo;  // host and port
    std::optional<ErrorDeRed> error;
  };
  ResolucionDeServicio(const Extremo& servicio, std::function<void(Resultado)> alTerminar);
  ~ResolucionDeServicio();
  ResolucionDeServicio(const ResolucionDeServicio&) = delete;
  ResolucionDeServicio& operator=(const ResolucionDeServicio&) = delete;

 private:
  static void alResolver(AvahiServiceResolver* r, AvahiIfIndex interfaz, AvahiProtocol familia,
                         AvahiResolverEvent evento, const char* nombre, const char* tipo, const char* dominio,
                         const char* anfitrion, const AvahiAddress* direccion, std::uint16_t puerto,
                         AvahiStringList* txt, AvahiLookupResultFlags banderas, void* datos);
  void terminar(Resultado r);
  std::function<void(Resultado)> alTerminar_;
  bool terminada_ = false;
  AvahiServiceResolver* resolvedor_ = nullptr;
  std::unique_ptr<ClienteAvahi> cliente_;
};

}  // namespace zv::plataforma::detalle
