// The launcher. A second start only has to hand its arguments to the running instance over the
// session bus, so it loads nothing but GIO for that (through the hand-over library); the program
// itself (its network, storage and crypto libraries included) is loaded only when this process is
// the first.
// Everything else about the single instance, the race of two first starts included, is the
// program's own.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core_entry.hpp"
#include "shell/command_line.hpp"
#include "shell/end_process.hpp"
#include "shell/handover.hpp"
#include "shell/launcher.hpp"

namespace {

// A library from the launcher's own directory, loaded locally: every library the browser engine
// brings in later looks its symbols up in the global scope first, so only the launcher and the C
// library are kept there.
void* load_beside(const char* file) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return nullptr;
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return nullptr;
  const size_t dir = static_cast<size_t>(slash + 1 - path);
  const int written = std::snprintf(slash + 1, sizeof path - dir, "%s", file);
  if (written < 0 || static_cast<size_t>(written) >= sizeof path - dir) return nullptr;
  return dlopen(path, RTLD_LAZY | RTLD_LOCAL);
}

// Loaded once; the launcher has a single thread.
struct HandoverLibrary {
  bool tried = false;
  void* handle = nullptr;
};
HandoverLibrary handover;

void* handover_library() {
  if (!handover.tried) handover.handle = load_beside(HANDOVER_LIBRARY);
  handover.tried = true;
  return handover.handle;
}

// Its work is done once the start is known to be the first; GLib and GIO cannot be unloaded and
// stay, the hand-over library itself goes. It leaves nothing behind that points into it: the bus
// connection is GIO's, and the problem text is allocated memory.
void release_handover_library() {
  if (handover.handle != nullptr) dlclose(handover.handle);
  handover.handle = nullptr;
}

template <class Entry>
Entry entry(void* library, const char* name) {
  return library != nullptr ? reinterpret_cast<Entry>(dlsym(library, name)) : nullptr;
}

const char* load_failure() {
  const char* why = dlerror();
  return why != nullptr ? why : "not found";
}

int print_status() {
  auto status = entry<decltype(&vornhub_print_status)>(handover_library(), STATUS_ENTRY);
  if (status == nullptr) {
    std::fprintf(stderr, "vornhub: cannot ask the running instance: %s\n", load_failure());
    return command_line::STATUS_NO_INSTANCE;
  }
  return status();
}

}  // namespace

namespace launcher {

int launch(int argc, char** argv) {
  if (auto status = command_line::answer(argc, argv, print_status)) return *status;
  auto hand_over = entry<decltype(&vornhub_hand_over)>(handover_library(), HAND_OVER_ENTRY);
  if (hand_over == nullptr) {
    std::fprintf(stderr, "cannot load the program: %s\n", load_failure());
    return 1;
  }
  char* problem = nullptr;
  const int outcome = hand_over(argc, argv, &problem);
  if (outcome == VORNHUB_HANDOVER_TAKEN) {
    std::fflush(stdout);
    shell::end_process(0);
  }
  release_handover_library();
  if (!command_line::has_display()) {
    command_line::report_no_display();
    return command_line::NO_DISPLAY;
  }
  void* core = load_beside(CORE_LIBRARY);
  if (core == nullptr) {
    std::fprintf(stderr, "cannot load the program: %s\n", load_failure());
    return 1;
  }
  if (outcome == VORNHUB_HANDOVER_UNANSWERED) {
    if (auto end = entry<decltype(&vornhub_end_unanswered_handover)>(core, UNANSWERED_ENTRY))
      end(problem);
  }
  auto run = entry<decltype(&vornhub_run)>(core, RUN_ENTRY);
  if (run == nullptr) {
    std::fprintf(stderr, "cannot start the program: %s\n", load_failure());
    return 1;
  }
  run();
  return 0;  // not reached: the program ends the process
}

}  // namespace launcher
