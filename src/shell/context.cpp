/*
 * Assembles the context from resources compiled into the program: checks the entry page and icons,
 * copies the bridge script, and attaches the window record and the operations table. The first
 * failed lookup ends the build with an Error, so a caller never gets a half-filled Context. The
 * threaded variant runs the same function and blocks until it has finished.
 */
#include "shell/context.hpp"

#include <pthread.h>

#include <gio/gio.h>

#include "platform/glib_error.hpp"

namespace shell {

using platform::take_error_text;
namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr const char* UI_ENTRY = "/org/vornhub/ui/index.html";
constexpr const char* BRIDGE_SCRIPT = "/org/vornhub/shell/bridge.js";
constexpr const char* ICON_RESOURCES[] = {"/org/vornhub/shell/icons/32x32.png",
                                          "/org/vornhub/shell/icons/128x128.png"};

struct ThreadJob {
  Result<Context>* out;
};

void* run_job(void* p) {
  auto* job = static_cast<ThreadJob*>(p);
  *job->out = build_context();
  return nullptr;
}

}  // namespace

Result<Context> build_context() {
  GError* error = nullptr;
  if (!g_resources_get_info(UI_ENTRY, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, &error)) {
    return Error{"the embedded interface has no entry page: " + take_error_text(error)};
  }
  GBytes* script = g_resources_lookup_data(BRIDGE_SCRIPT, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (script == nullptr) return Error{take_error_text(error)};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(script, &size));
  Context context;
  // The shared values go in front when the page is made, once the desktop is known.
  context.bridge_script.assign(data, size);
  // The script text has been copied into the context, so the reference is dropped here, ahead of
  // the early return in the icon loop.
  g_bytes_unref(script);

  for (const char* path : ICON_RESOURCES) {
    if (!g_resources_get_info(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, &error)) {
      return Error{"the default window icon is missing: " + take_error_text(error)};
    }
    context.icon_resources.emplace_back(path);
  }
  context.window = &config::MAIN_WINDOW;
  context.permissions = commands::shell_operations();
  return context;
}

// The return value covers thread creation only: a failed build still gives None, with its Error in
// `out`. When no thread was created, `out` is left untouched.
ContextThreadError build_context_on_thread(Result<Context>& out) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ContextThreadError::ThreadNotCreated;
  ThreadJob job{&out};
  pthread_t thread;
  // If the stack size is refused, no thread is started.
  const bool created = pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES) == 0 &&
                       pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return ContextThreadError::ThreadNotCreated;
  // The job lives on this stack frame and the thread writes through it, so the join must come
  // before returning.
  pthread_join(thread, nullptr);
  return ContextThreadError::None;
}

}  // namespace shell
