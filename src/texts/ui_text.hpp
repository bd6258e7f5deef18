// The interface's catalogues, for the texts the core shows the user itself (desktop
// notifications, the tray's lines, installer states): the same files the page uses, embedded at
// build time, so a text is translated once. Log lines and command error texts stay English.
#pragma once

#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui_text {

enum class Language { En, Sl, Sr };

// The codes the Settings page stores ("en", "sl", "sr"); anything else is not a language of ours.
std::optional<Language> language_from_code(std::string_view code);
std::string_view code_of(Language language);

// The values for a message's {name} placeholders.
using Params = std::vector<std::pair<std::string, std::string>>;

// The message at a dotted key ("notify.offline") of the language's catalogue, English when the
// language lacks it, the key itself when no catalogue has it. With a count, the plural form for
// it is chosen and {count} is filled.
std::string text(Language language, std::string_view key, const Params& params = {});
std::string plural(Language language, std::string_view key, long count, Params params = {});

// Which of a message's plural forms a count takes, as the page's rules choose it: English
// one/other, Slovenian one/two/few/other, Serbian one/few/other.
std::size_t plural_form(Language language, long count);

// A share in per cent with two decimals ("12.34%", "12,34 %", "12,34%") and a local time to the
// minute ("2025-03-09 19:05", "9. 3. 2025, 19:05", "9. 3. 2025. 19:05"), as the page writes them.
std::string percent(Language language, double value);
std::string local_minute(Language language, std::time_t seconds);

// The language chosen now, shared by everything that speaks to the user; set at start-up from
// the plain copy of the setting and whenever the Settings page stores a new choice.
struct LanguageChoice {
  explicit LanguageChoice(Language initial) : current(initial) {}
  std::atomic<Language> current;
};

}  // namespace ui_text
