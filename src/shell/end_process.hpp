// Ends the process at once: no static destructors or exit handlers, which worker threads may
// still be using. Every way the program ends goes through here, so that the sanitizer build
// first runs the leak check that _exit would skip.
#pragma once

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace shell {

// The status of a run that was to end well but leaked (sanitizer build only).
inline constexpr int LEAKED_STATUS = 23;

[[noreturn]] inline void end_process(int status) {
#if defined(__SANITIZE_ADDRESS__)
  // Prints its report on standard error, where the tests look for one.
  if (__lsan_do_recoverable_leak_check() != 0 && status == 0) status = LEAKED_STATUS;
#endif
  _exit(status);
}

}  // namespace shell
