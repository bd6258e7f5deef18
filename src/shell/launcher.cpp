// The launcher. A second start only has to hand its arguments to the running instance over the
// session bus, so this executable needs nothing but GIO for that; the program itself (its
// network, storage and crypto libraries included) is loaded only when this process is the first.
// Everything else about the single instance, the race of two first starts included, is the
// program's own.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>

#include <gio/gio.h>

#include "core_entry.hpp"
#include "platform/single_instance_bus.hpp"
#include "shell/command_line.hpp"
#include "shell/end_process.hpp"
#include "shell/launcher.hpp"

namespace {

enum class Handover { Taken, NoInstance, Unanswered };

// Asks the running instance, if there is one, to take this start's arguments.
Handover hand_over(int argc, char** argv, gchar** problem) {
  // Kept, not released: the process shares this one connection, and the program, if it is loaded,
  // goes on with it instead of connecting again.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return Handover::NoInstance;  // the program falls back to its lock
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (int i = 0; i < argc; ++i) {
    // D-Bus strings are UTF-8; the program decides what becomes of other arguments.
    if (!g_utf8_validate(argv[i], -1, nullptr)) {
      g_variant_builder_clear(&args);
      return Handover::NoInstance;
    }
    g_variant_builder_add(&args, "s", argv[i]);
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr || !g_utf8_validate(cwd, -1, nullptr)) cwd[0] = '\0';
  GError* error = nullptr;
  GVariant* reply = single_instance::call_running_instance(bus, &args, cwd, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return Handover::Taken;
  }
  const bool none = single_instance::means_no_owner(error);
  if (!none) *problem = g_strdup(error->message);
  g_error_free(error);
  return none ? Handover::NoInstance : Handover::Unanswered;
}

// The program library, from the launcher's own directory.
void* load_core() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  self[n] = '\0';
  g_autofree gchar* dir = g_path_get_dirname(self);
  g_autofree gchar* path = g_build_filename(dir, CORE_LIBRARY, nullptr);
  // Local: every library the browser engine brings in later looks its symbols up in the global
  // scope first, so the program's own libraries are kept out of it.
  return dlopen(path, RTLD_LAZY | RTLD_LOCAL);
}

}  // namespace

namespace launcher {

int launch(int argc, char** argv) {
  if (auto status = command_line::answer(argc, argv)) return *status;
  gchar* problem = nullptr;
  const Handover handover = hand_over(argc, argv, &problem);
  if (handover == Handover::Taken) {
    std::fflush(stdout);
    shell::end_process(0);
  }
  if (!command_line::has_display()) {
    command_line::report_no_display();
    return command_line::NO_DISPLAY;
  }
  void* core = load_core();
  if (core == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "cannot load the program: %s\n", why != nullptr ? why : "not found");
    return 1;
  }
  if (handover == Handover::Unanswered) {
    auto end =
        reinterpret_cast<decltype(&vornhub_end_unanswered_handover)>(dlsym(core, UNANSWERED_ENTRY));
    if (end != nullptr) end(problem);
  }
  auto run = reinterpret_cast<decltype(&vornhub_run)>(dlsym(core, RUN_ENTRY));
  if (run == nullptr) {
    std::fprintf(stderr, "cannot start the program: %s\n", dlerror());
    return 1;
  }
  run();
  return 0;  // not reached: the program ends the process
}

}  // namespace launcher
