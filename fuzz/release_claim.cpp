// The trusted comment of a release's signature ("key:value" fields split by tabs), and the check of
// what it names against the release a manifest offers. First part: the comment; second (after a
// NUL): the version the manifest offers.
#include <string>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/release_claim.hpp"
#include "fuzz_input.hpp"

namespace {

std::string rebuilt(const apps_manager::ReleaseClaim& claim) {
  std::string out;
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"version", &claim.version},
      {"app", &claim.app},
      {"file", &claim.file},
      {"timestamp", &claim.timestamp}};
  for (const auto& [key, value] : fields) {
    if (!*value) continue;
    if (!out.empty()) out += '\t';
    out += std::string(key) + ":" + **value;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto catalogue = apps_manager::build_catalogue("https://apps.example");
  const auto texts = fuzz::parts(fuzz::text(data, size), 2);
  const std::string_view comment = texts[0];
  const auto claim = apps_manager::parse_release_claim(comment);
  if (claim) {
    // No value holds a field separator, none is empty, and the fields written back in another
    // order read as the same claim.
    for (const auto* v : {&claim->timestamp, &claim->file, &claim->app, &claim->version}) {
      fuzz::check(!*v || (!(*v)->empty() && (*v)->find('\t') == std::string::npos));
    }
    const auto again = apps_manager::parse_release_claim(rebuilt(*claim));
    fuzz::check(again && again->app == claim->app && again->version == claim->version &&
                again->file == claim->file && again->timestamp == claim->timestamp);
  } else {
    fuzz::check(claim.error().starts_with("names ") && claim.error().ends_with(" twice"));
  }
  // An installer is accepted only as exactly the application and version offered.
  const std::optional<std::string> offered =
      texts.size() > 1 ? std::optional<std::string>(texts[1]) : std::nullopt;
  if (apps_manager::check_offered_release(catalogue, catalogue[0], comment, offered)) {
    fuzz::check(claim && claim->app == catalogue[0].id && offered && claim->version == offered);
  }
  return 0;
}
