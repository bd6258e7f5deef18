// Built into every executable of ours: the sanitizer runtime reads these before main.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime of this compiler guesses the extent of a dynamic thread-local block from
// its address: a block that starts 16 bytes into a page is taken to carry an old glibc's header,
// and the two words before it are read as its start and size. Ours come from malloc, and with so
// many threads one of them often lands there, and the leak check's tracer then crashes scanning the
// range made up from it. Not watching __tls_get_addr loses no root: glibc allocates those blocks
// with malloc and keeps them in each thread's vector, where the check finds them anyway.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
