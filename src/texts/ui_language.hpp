// The interface language as the core keeps it: known from the start without the database, and
// followed by everything the core says to the user (notifications, tray lines, installer states).
#pragma once

#include <string_view>

#include "common/host.hpp"
#include "texts/ui_text.hpp"

namespace ui_language {

// Registers the choice read from the plain copy in the data directory; English without one.
void load_language(host::Host& host);

// After the Settings page stored `ui.language` (the JSON text it was given): the core's texts
// follow at once and the plain copy is replaced. A copy that cannot be written is logged: the
// database still holds the choice.
void remember_language(host::Host& host, std::string_view stored);

// The language chosen now; English before start-up has registered it.
ui_text::Language current_language(host::Host& host);

}  // namespace ui_language
