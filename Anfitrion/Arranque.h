#pragma once
// The host application's entry, until its application model exists: it
// announces itself in the log and runs until it is told to end.

namespace zv {

int arrancarAnfitrion(int argc, char** argv);

}  // namespace zv
