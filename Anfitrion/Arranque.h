#pragma once
// The host application's entry, until its application model exists: it
// serves viewers with the pairing code kept in the keychain (made on the
// first start), listening on the user's port and advertised over Bonjour
// when the Avahi daemon is reachable, and runs until it is told to end.
// With "--mostrar-codigo" it only prints the pairing code and ends.

namespace zv {

int arrancarAnfitrion(int argc, char** argv);

}  // namespace zv
