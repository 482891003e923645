#pragma once
// NWBrowser for Bonjour services: follows the services of one type in a
// domain and reports the whole set of results on the owner's serial queue
// each time it changes. Each result is a service endpoint that a Conexion
// can connect to. A service seen on several interfaces or address families
// is one result. Members may be called from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Red/ErrorDeRed.h"
#include "Plataforma/Red/Extremo.h"

namespace zv::plataforma {

struct EstadoDelExplorador {
  enum class Caso { configurando, listo, fallido, cancelado };
  Caso caso = Caso::configurando;
  std::optional<ErrorDeRed> error;

  bool operator==(const EstadoDelExplorador&) const = default;
};

class ExploradorBonjour {
 public:
  using ManejadorDeEstado = std::function<void(const EstadoDelExplorador&)>;
  using ManejadorDeResultados = std::function<void(const std::vector<Extremo>& resultados)>;

  // An empty domain browses the default one.
  explicit ExploradorBonjour(std::string tipo, std::string dominio = {});
  ~ExploradorBonjour();
  ExploradorBonjour(const ExploradorBonjour&) = delete;
  ExploradorBonjour& operator=(const ExploradorBonjour&) = delete;

  // Before iniciar().
  void fijarManejadorDeEstado(ManejadorDeEstado manejador);
  void fijarManejadorDeResultados(ManejadorDeResultados manejador);

  void iniciar(ColaSerial cola);
  void cancelar();

  struct Interno;

 private:
  std::shared_ptr<Interno> i_;
};

}  // namespace zv::plataforma
