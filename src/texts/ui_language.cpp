/*
 * Picks the interface language at start-up, keeps it in one shared object in the host's state, and
 * changes it while the program runs. load_language has to run first: until it registers that
 * object, current_language answers English and remember_language finds nothing to update. Both
 * writers turn an unknown code into English, so the object holds a language the catalogues have.
 */
#include "texts/ui_language.hpp"

#include <memory>
#include <optional>
#include <string>

#include "app_log/app_log.hpp"
#include "monitors/tray_state.hpp"
#include "policy/policy.hpp"
#include "storage/language_copy.hpp"

namespace ui_language {

void load_language(host::Host& host) {
  std::optional<std::string> chosen;
  if (auto dir = host.resolve_dir(host::Dir::AppData)) chosen = storage::read_language_copy(*dir);
  // The user's choice over the organisation's recommendation; a managed one over both.
  const auto& p = policy::policies();
  const auto code = policy::decide(p.managed.language, chosen, p.recommended.language);
  const auto language =
      (code ? ui_text::language_from_code(*code) : std::nullopt).value_or(ui_text::Language::En);
  host.state().manage(std::make_shared<ui_text::LanguageChoice>(language));
}

void remember_language(host::Host& host, std::string_view stored) {
  // A value the page cannot show (not one of our codes) shows English there, so here too.
  const auto code = storage::language_in_setting(stored);
  const auto language =
      (code ? ui_text::language_from_code(*code) : std::nullopt).value_or(ui_text::Language::En);
  // The registered object is changed in place, so the next current_language call answers with the
  // new value.
  if (auto choice = host.state().get<ui_text::LanguageChoice>()) choice->current = language;
  tray_state::observe_language(host, language);
  // Past this point a failure costs just the copy for the next start; the running program has
  // already switched.
  auto dir = host.resolve_dir(host::Dir::AppData);
  if (!dir) {
    app_log::write("WARN", "Language copy not written: " + dir.error());
    return;
  }
  if (auto written = storage::write_language_copy(*dir, ui_text::code_of(language)); !written) {
    app_log::write("WARN", "Language copy not written: " + written.error());
  }
}

ui_text::Language current_language(host::Host& host) {
  auto choice = host.state().get<ui_text::LanguageChoice>();
  return choice ? choice->current.load() : ui_text::Language::En;
}

}  // namespace ui_language
