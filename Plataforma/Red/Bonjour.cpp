#include "Plataforma/Red/Bonjour.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <net/if.h>

#include <cstring>

namespace zv::plataforma::detalle {
namespace {

constexpr std::size_t largoDeEtiqueta = 63;

// The longest prefix of `texto` within `maximo` bytes that does not cut a
// UTF-8 sequence.
std::string cortarUTF8(const std::string& texto, std::size_t maximo) {
  if (texto.size() <= maximo) return texto;
  std::size_t fin = maximo;
  while (fin > 0 && (static_cast<unsigned char>(texto[fin]) & 0xC0) == 0x80) --fin;
  return texto.substr(0, fin);
}

}  // namespace

std::string nombreAlternativo(const std::string& nombre) {
  std::string base = nombre;
  unsigned long numero = 2;
  // A name that already ends in " (n)" goes on to n + 1.
  if (nombre.size() >= 4 && nombre.back() == ')') {
    const auto abre = nombre.rfind(" (");
    if (abre != std::string::npos) {
      const std::string cifras = nombre.substr(abre + 2, nombre.size() - abre - 3);
      const bool soloCifras = !cifras.empty() && cifras.size() <= 9 && cifras[0] != '0' &&
                              cifras.find_first_not_of("0123456789") == std::string::npos;
      if (soloCifras && std::stoul(cifras) >= 2) {
        numero = std::stoul(cifras) + 1;
        base = nombre.substr(0, abre);
      }
    }
  }
  const std::string sufijo = " (" + std::to_string(numero) + ")";
  return cortarUTF8(base, largoDeEtiqueta - sufijo.size()) + sufijo;
}

ErrorDeRed errorDeAvahi(int codigo) { return ErrorDeRed::dns(codigo, avahi_strerror(codigo)); }

const ColaSerial& colaDeBonjour() {
  // Never destroyed: work may still be queued at exit.
  static const ColaSerial* cola = new ColaSerial("dev.quillomar.veltan.bonjour");
  return *cola;
}

// ---- ClienteAvahi ----------------------------------------------------------

std::unique_ptr<ClienteAvahi> ClienteAvahi::crear(bool esperarAlDemonio, AlCambiarEstado alCambiar, int& error) {
  std::unique_ptr<ClienteAvahi> c(new ClienteAvahi);
  c->alCambiar_ = std::move(alCambiar);
  c->poll_ = avahi_threaded_poll_new();
  if (!c->poll_) {
    error = AVAHI_ERR_NO_MEMORY;
    return nullptr;
  }
  // The first state change is reported from inside avahi_client_new, on
  // this thread, before the poll thread exists.
  c->cliente_ =
      avahi_client_new(avahi_threaded_poll_get(c->poll_), esperarAlDemonio ? AVAHI_CLIENT_NO_FAIL : AvahiClientFlags(0),
                       &ClienteAvahi::alCambiarCliente, c.get(), &error);
  if (!c->cliente_) return nullptr;
  if (avahi_threaded_poll_start(c->poll_) < 0) {
    error = AVAHI_ERR_FAILURE;
    return nullptr;
  }
  return c;
}

ClienteAvahi::~ClienteAvahi() {
  if (poll_) avahi_threaded_poll_stop(poll_);
  if (cliente_) avahi_client_free(cliente_);
  if (poll_) avahi_threaded_poll_free(poll_);
}

void ClienteAvahi::alCambiarCliente(AvahiClient* c, AvahiClientState estado, void* datos) {
  auto* yo = static_cast<ClienteAvahi*>(datos);
  if (yo->alCambiar_) yo->alCambiar_(c, estado);
}

// ---- AnuncioDeServicio -------------------------------------------------------

AnuncioDeServicio::AnuncioDeServicio(std::string nombre, std::string tipo, std::string dominio, std::uint16_t puerto,
                                     std::function<void(const std::string&)> alEstablecer,
                                     std::function<void(const std::string&)> alNoAnunciar)
    : nombre_(std::move(nombre)),
      tipo_(std::move(tipo)),
      dominio_(std::move(dominio)),
      puerto_(puerto),
      alEstablecer_(std::move(alEstablecer)),
      alNoAnunciar_(std::move(alNoAnunciar)) {
  conectar();
}

AnuncioDeServicio::~AnuncioDeServicio() {
  if (!cliente_) return;
  {
    // Freeing the group withdraws the service at once.
    ClienteAvahi::Bloqueo bloqueo(*cliente_);
    if (grupo_) avahi_entry_group_free(grupo_);
    grupo_ = nullptr;
  }
  cliente_.reset();
}

void AnuncioDeServicio::conectar() {
  // The old client's group goes with it.
  cliente_.reset();
  grupo_ = nullptr;
  int error = 0;
  cliente_ = ClienteAvahi::crear(
      true, [this](AvahiClient* c, AvahiClientState estado) { alCambiarCliente(c, estado); }, error);
  if (cliente_) return;
  grupo_ = nullptr;  // made, if at all, on the client that just went
  noAnunciar(avahi_strerror(error));
}

void AnuncioDeServicio::conectarEnLaCola() {
  colaDeBonjour().async([this, vivo = std::weak_ptr<bool>(vivo_)] {
    if (vivo.lock()) conectar();
  });
}

void AnuncioDeServicio::alCambiarCliente(AvahiClient* c, AvahiClientState estado) {
  switch (estado) {
    case AVAHI_CLIENT_S_RUNNING:
      registrar(c);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name is being (re)negotiated; services are added again
      // once the server runs.
      if (grupo_) avahi_entry_group_reset(grupo_);
      break;
    case AVAHI_CLIENT_CONNECTING:
      noAnunciar(avahi_strerror(AVAHI_ERR_NO_DAEMON));
      break;
    case AVAHI_CLIENT_FAILURE:
      // The daemon or the bus went. A client is not freed on its own
      // thread: a new one is made on the queue, and waits for the daemon.
      noAnunciar(avahi_strerror(avahi_client_errno(c)));
      conectarEnLaCola();
      break;
  }
}

void AnuncioDeServicio::registrar(AvahiClient* c) {
  if (!grupo_) {
    grupo_ = avahi_entry_group_new(c, &AnuncioDeServicio::alCambiarGrupo, this);
    if (!grupo_) {
      noAnunciar(avahi_strerror(avahi_client_errno(c)));
      return;
    }
  }
  if (!avahi_entry_group_is_empty(grupo_)) return;
  for (int intento = 0;; ++intento) {
    // No TXT strings: the daemon publishes the empty TXT record DNS-SD needs.
    const int r = avahi_entry_group_add_service(
        grupo_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), nombre_.c_str(), tipo_.c_str(),
        dominio_.empty() ? nullptr : dominio_.c_str(), nullptr, puerto_, static_cast<const char*>(nullptr));
    if (r == AVAHI_ERR_COLLISION && intento < 100) {
      // Taken by another service of this machine.
      nombre_ = nombreAlternativo(nombre_);
      avahi_entry_group_reset(grupo_);
      continue;
    }
    if (r < 0) {
      noAnunciar(avahi_strerror(r));
      return;
    }
    break;
  }
  const int r = avahi_entry_group_commit(grupo_);
  if (r < 0) noAnunciar(avahi_strerror(r));
}

void AnuncioDeServicio::alCambiarGrupo(AvahiEntryGroup* g, AvahiEntryGroupState estado, void* datos) {
  auto* yo = static_cast<AnuncioDeServicio*>(datos);
  switch (estado) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      if (yo->alEstablecer_) yo->alEstablecer_(yo->nombre_);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      // Taken by another machine on the network.
      yo->nombre_ = nombreAlternativo(yo->nombre_);
      avahi_entry_group_reset(g);
      yo->registrar(avahi_entry_group_get_client(g));
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      yo->noAnunciar(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
      break;
    default:
      break;
  }
}

void AnuncioDeServicio::noAnunciar(const std::string& motivo) {
  if (alNoAnunciar_) alNoAnunciar_(motivo);
}

// ---- ResolucionDeServicio ----------------------------------------------------

ResolucionDeServicio::ResolucionDeServicio(const Extremo& servicio, std::function<void(Resultado)> alTerminar)
    : alTerminar_(std::move(alTerminar)) {
  int error = 0;
  cliente_ = ClienteAvahi::crear(false, {}, error);
  if (!cliente_) {
    terminar({std::nullopt, errorDeAvahi(error)});
    return;
  }
  ClienteAvahi::Bloqueo bloqueo(*cliente_);
  // Without a browse result to go by, ask over IPv4 multicast, which every
  // responder answers, for an address of either family.
  const AvahiIfIndex interfaz = servicio.interfaz() >= 0 ? servicio.interfaz() : AVAHI_IF_UNSPEC;
  const AvahiProtocol familia = servicio.familia() >= 0 ? servicio.familia() : AVAHI_PROTO_INET;
  resolvedor_ = avahi_service_resolver_new(
      cliente_->cliente(), interfaz, familia, servicio.nombre().c_str(), servicio.tipoDeServicio().c_str(),
      servicio.dominio().empty() ? nullptr : servicio.dominio().c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
      &ResolucionDeServicio::alResolver, this);
  if (!resolvedor_) terminar({std::nullopt, errorDeAvahi(avahi_client_errno(cliente_->cliente()))});
}

ResolucionDeServicio::~ResolucionDeServicio() { cliente_.reset(); }

void ResolucionDeServicio::alResolver(AvahiServiceResolver* r, AvahiIfIndex interfaz, AvahiProtocol,
                                      AvahiResolverEvent evento, const char*, const char*, const char*, const char*,
                                      const AvahiAddress* direccion, std::uint16_t puerto, AvahiStringList*,
                                      AvahiLookupResultFlags, void* datos) {
  auto* yo = static_cast<ResolucionDeServicio*>(datos);
  if (evento != AVAHI_RESOLVER_FOUND || !direccion) {
    yo->terminar({std::nullopt, errorDeAvahi(avahi_client_errno(avahi_service_resolver_get_client(r)))});
    return;
  }
  char texto[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(texto, sizeof texto, direccion);
  std::string anfitrion = texto;
  // A link-local IPv6 address is only usable with its interface.
  const bool enlaceLocal = direccion->proto == AVAHI_PROTO_INET6 && direccion->data.ipv6.address[0] == 0xfe &&
                           (direccion->data.ipv6.address[1] & 0xc0) == 0x80;
  char nombreDeInterfaz[IF_NAMESIZE] = {};
  if (enlaceLocal && interfaz >= 0 && ::if_indextoname(static_cast<unsigned>(interfaz), nombreDeInterfaz)) {
    anfitrion += "%";
    anfitrion += nombreDeInterfaz;
  }
  yo->terminar({Extremo::anfitrionYPuerto(std::move(anfitrion), puerto), std::nullopt});
}

void ResolucionDeServicio::terminar(Resultado r) {
  if (terminada_) return;
  terminada_ = true;
  if (alTerminar_) alTerminar_(std::move(r));
}

}  // namespace zv::plataforma::detalle
