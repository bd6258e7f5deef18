// Hands work to the thread that runs a GLib main context, from any thread.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace shell {

// Runs `fn` once when `source` fires on the thread iterating `context` (the default context when
// null); the source is the context's from then on.
inline void attach_once(GSource* source, GMainContext* context, std::function<void()> fn) {
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

// Runs `fn` once on the thread iterating `context` (the default context when null), on its next
// turn: never inside this call, even on that thread.
inline void run_soon(GMainContext* context, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  attach_once(source, context, std::move(fn));
}

// Runs `fn` once on the default main context's thread after `delay`.
inline void run_later(std::chrono::milliseconds delay, std::function<void()> fn) {
  const auto ms = delay.count() < 0 ? 0 : delay.count();
  attach_once(g_timeout_source_new(static_cast<guint>(ms)), nullptr, std::move(fn));
}

}  // namespace shell
