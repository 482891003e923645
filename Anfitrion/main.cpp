#include "Anfitrion/Vistas/AnfitrionApp.h"

int main(int argc, char** argv) { return zv::AnfitrionApp::main(argc, argv); }
