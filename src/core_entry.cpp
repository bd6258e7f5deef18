/*
 * Passes the launcher's two C entry points on to the program's code.
 */
#include "core_entry.hpp"

#include "root.hpp"
#include "shell/services.hpp"

void vornhub_run() {
  run();
}

void vornhub_end_unanswered_handover(const char* problem) {
  shell::end_unanswered_handover(problem);
}
