// Built into every program and test of a sanitized build, so that each one runs with the
// same sanitizer settings however it is started (by ctest, by a test as a child process,
// or by hand). ASAN_OPTIONS set in the environment still come after these and win.

extern "C" {

// The __tls_get_addr interception of GCC 12's sanitizer runtime mistakes some ordinary
// thread-local blocks for an old glibc layout, records a nonsense address range for them,
// and its leak checker then dies at exit ("Tracer caught signal 11") after every test of
// the program has passed. The Firebird engine's dlopen-ed modules hit this depending on
// where their blocks land, so it comes and goes with the build. Leaks are still checked
// and reported as before.
const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
}
