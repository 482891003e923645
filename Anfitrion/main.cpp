#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Plataforma/Procesos/LimiteDeDescriptores.h"

int main(int argc, char** argv) {
  zv::plataforma::elevarLimiteDeDescriptores();  // the waiting room's places follow it
  return zv::AnfitrionApp::main(argc, argv);
}
