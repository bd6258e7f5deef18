// GLib reports failures as GError objects the caller owns; we report them as text.
#pragma once

#include <glib.h>

#include <string>

namespace platform {

// The error's message (or `fallback` when there is none), freeing the error.
inline std::string take_error_text(GError* error, const char* fallback = "unknown error") {
  std::string text = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace platform
