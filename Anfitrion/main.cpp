#include "Anfitrion/Arranque.h"

int main(int argc, char** argv) { return zv::arrancarAnfitrion(argc, argv); }
