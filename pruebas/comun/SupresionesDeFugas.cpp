// LeakSanitizer reads this at start-up. libx265 3.5 keeps one parameter
// block per opened encoder that its close does not free; the leak is the
// library's, and a process that opens encoders all day would show it the
// same way without our code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
