// The web engine's own levers on memory, each named in VORNHUB_ENGINE_LEVERS so the footprint
// benchmarks can weigh it against none in one run (bench/README.md, "Levers").
#include <algorithm>

#include "config/settings.hpp"
#include "render_switches.hpp"
#include "shell/desktop/web_window.hpp"

namespace shell {
namespace {

bool pulled(std::string_view lever) {
  const auto& levers = config::settings().engine_levers;
  return std::find(levers.begin(), levers.end(), lever) != levers.end();
}

// Limits at which the engine starts to give memory back, for a page that needs far less than a
// browser's default of about 1 GB per process.
constexpr guint PRESSURE_LIMIT_MB = 160;
constexpr double PRESSURE_POLL_S = 30;

WebKitMemoryPressureSettings* pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, PRESSURE_LIMIT_MB);
  webkit_memory_pressure_settings_set_poll_interval(settings, PRESSURE_POLL_S);
  return settings;
}

}  // namespace

void apply_engine_process_levers() {
  // The page is ours and small: the interpreter is enough, and the JIT's reservations go.
  // JavaScriptCore reads its options from the web process's environment, which is ours.
  if (pulled("no-jit")) render_switches::set_for_this_process("JSC_useJIT", "false");
}

WebKitWebContext* new_web_context() {
  WebKitWebContext* context = nullptr;
  if (pulled("memory-pressure")) {
    WebKitMemoryPressureSettings* settings = pressure_settings();
    // The network process's settings are process-wide and must come before it starts.
    webkit_website_data_manager_set_memory_pressure_settings(settings);
    context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
    webkit_memory_pressure_settings_free(settings);
  } else {
    context = webkit_web_context_new();
  }
  // One local page, never a browsing history: the smallest caches.
  if (pulled("document-viewer")) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  return context;
}

}  // namespace shell
