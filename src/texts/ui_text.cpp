/*
 * Turns a message key into finished text in one of three languages. text and plural look the key
 * up in a catalogue parsed on demand, fall back to English and then to the key itself, and fill
 * the placeholders last; plural first splits the message and picks one form. percent and
 * local_minute format without a catalogue. The enum value is the index into the language table,
 * the parsed catalogues and their once flags alike.
 */
#include "texts/ui_text.hpp"

#include <array>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ui_catalogues.hpp"

namespace ui_text {
namespace {

using nlohmann::json;

// Each language, in the order of `Language`: the code the Settings page stores, and its catalogue.
struct LanguageEntry {
  std::string_view code;
  std::string_view catalogue;
};
constexpr LanguageEntry LANGUAGES[] = {
    {"en", catalogue::EN},
    {"sl", catalogue::SL},
    {"sr", catalogue::SR_LATN},
};
constexpr std::size_t LANGUAGE_COUNT = std::size(LANGUAGES);
// Sr is the last enumerator, value 2, so the table must have 3 entries. This checks the number of
// entries, not their order: a new language needs the same position in both.
static_assert(LANGUAGE_COUNT == static_cast<std::size_t>(Language::Sr) + 1);

const LanguageEntry& entry_of(Language language) {
  return LANGUAGES[static_cast<std::size_t>(language)];
}

// Each catalogue is parsed on its first use, alone: a start in one language parses that one and
// English (the fallback) at most. One that fails to parse is empty, so English or the key shows.
const json& catalogue_of(Language language) {
  // One flag per language lets threads ask for different catalogues without waiting for each
  // other. After its call_once a catalogue is not written again, so the returned reference can be
  // read without a lock.
  static std::array<std::once_flag, LANGUAGE_COUNT> once;
  static std::array<json, LANGUAGE_COUNT> parsed;
  const auto i = static_cast<std::size_t>(language);
  std::call_once(once[i], [i] {
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, replaced
    // below by an empty object.
    json j = json::parse(LANGUAGES[i].catalogue, nullptr, false);
    parsed[i] = j.is_discarded() ? json::object() : std::move(j);
  });
  return parsed[i];
}

// Walks one object level per dotted part: "notify.offline" opens "notify", then takes "offline". A
// missing part, a part below a non-object, or an end that is not a string gives nullopt, so lookup
// moves on to its next fallback.
std::optional<std::string> find(const json& root, std::string_view key) {
  const json* at = &root;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string part(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!at->is_object()) return std::nullopt;
    const auto it = at->find(part);
    if (it == at->end()) return std::nullopt;
    at = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

std::string lookup(Language language, std::string_view key) {
  if (auto found = find(catalogue_of(language), key)) return *found;
  if (auto found = find(catalogue_of(Language::En), key)) return *found;
  return std::string(key);
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// The forms of a plural message, separated by "|" as the page's library writes them.
std::vector<std::string> forms(std::string_view message) {
  // The result has at least one element, an empty string for an empty message. plural relies on
  // this when it computes size() - 1.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = message.find('|', start);
    out.push_back(trim(message.substr(start, bar == std::string_view::npos ? bar : bar - start)));
    if (bar == std::string_view::npos) return out;
    start = bar + 1;
  }
}

std::string fill(std::string message, const Params& params) {
  for (const auto& [name, value] : params) {
    const std::string placeholder = "{" + name + "}";
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot loop for ever. Parameters are applied in order, so a later one still fills its
    // placeholder inside an earlier value.
    for (std::size_t at = message.find(placeholder); at != std::string::npos;
         at = message.find(placeholder, at + value.size())) {
      message.replace(at, placeholder.size(), value);
    }
  }
  return message;
}

}  // namespace

std::optional<Language> language_from_code(std::string_view code) {
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
    if (LANGUAGES[i].code == code) return static_cast<Language>(i);
  }
  return std::nullopt;
}

std::string_view code_of(Language language) {
  return entry_of(language).code;
}

// The index follows the order of the forms in the message. Slovenian looks at the last two digits:
// 101 gives 0, 102 gives 1, 103 gives 2, 111 gives 3. Serbian looks at the last digit but sets the
// teens apart: 21 gives 0, 22 gives 1, 11 and 12 give 2.
std::size_t plural_form(Language language, long count) {
  const long n = count < 0 ? -count : count;
  switch (language) {
    case Language::Sl: {
      const long r = n % 100;
      return r == 1 ? 0 : r == 2 ? 1 : (r == 3 || r == 4) ? 2 : 3;
    }
    case Language::Sr: {
      const long r10 = n % 10, r100 = n % 100;
      if (r10 == 1 && r100 != 11) return 0;
      if (r10 >= 2 && r10 <= 4 && (r100 < 12 || r100 > 14)) return 1;
      return 2;
    }
    case Language::En:
      break;
  }
  return n == 1 ? 0 : 1;
}

std::string text(Language language, std::string_view key, const Params& params) {
  return fill(lookup(language, key), params);
}

std::string plural(Language language, std::string_view key, long count, Params params) {
  const auto all = forms(lookup(language, key));
  // A message with fewer forms than the language uses takes its last one: Slovenian count 5 asks
  // for form 3, and a two-form message answers with form 1.
  const std::size_t form = std::min(plural_form(language, count), all.size() - 1);
  params.emplace_back("count", std::to_string(count));
  return fill(all[form], params);
}

std::string percent(Language language, double value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.2f", value);
  std::string out(digits);
  if (language == Language::En) return out + "%";
  if (const auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  // Slovenian sets the sign apart with a no-break space; Serbian writes it close.
  return out + (language == Language::Sl ? "\u00a0%" : "%");
}

std::string local_minute(Language language, std::time_t seconds) {
  struct tm parts {};
  if (localtime_r(&seconds, &parts) == nullptr) return "";
  const char* format = language == Language::Sl   ? "%-d. %-m. %Y, %H:%M"
                       : language == Language::Sr ? "%-d. %-m. %Y. %H:%M"
                                                  : "%Y-%m-%d %H:%M";
  char out[48];
  // On 0 the buffer's contents are unspecified, so they must not be returned.
  if (std::strftime(out, sizeof out, format, &parts) == 0) return "";
  return out;
}

}  // namespace ui_text
