/*
 * Splits a signature's trusted comment into named fields and compares them with what is being
 * installed: the application and version on offer, or the name of the file. Both checks go through
 * the same parser, so a repeated field fails either one. Nothing here verifies a signature; the
 * comment must already have been verified by the caller.
 */
#include "apps_manager/release_claim.hpp"

#include "net/url.hpp"

namespace apps_manager {

Result<ReleaseClaim> parse_release_claim(std::string_view trusted_comment) {
  ReleaseClaim claim;
  const std::pair<std::string_view, std::optional<std::string>*> fields[] = {
      {"timestamp", &claim.timestamp},
      {"file", &claim.file},
      {"app", &claim.app},
      {"version", &claim.version},
  };
  bool seen[std::size(fields)] = {};
  // Each round takes the text up to the next tab, and the last field is the one with no tab after
  // it. An empty comment therefore gives one empty field and a claim with nothing set.
  for (;;) {
    const std::size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      // Only the first colon splits, so "file:a:b" has the value "a:b".
      const std::string_view key = field.substr(0, colon), value = field.substr(colon + 1);
      for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (fields[i].first != key) continue;
        // Two values for one field: whichever a reader took, the other could mislead.
        if (seen[i]) return Error{"names " + std::string(key) + " twice"};
        // Marked even when the value is empty, so "app:" followed by "app:vornpos" is still a
        // repeat.
        seen[i] = true;
        if (!value.empty()) *fields[i].second = std::string(value);
      }
    }
    if (tab == std::string_view::npos) return claim;
    trusted_comment.remove_prefix(tab + 1);
  }
}

std::string release_app_name(const std::vector<ManagedApp>& catalogue, std::string_view id) {
  if (id == "vornhub") return "VORN Hub";
  if (const ManagedApp* app = find_app(catalogue, id)) return app->name;
  // An id the catalogue does not know is shown as it is written.
  return std::string(id);
}

Status check_offered_release(const std::vector<ManagedApp>& catalogue, const ManagedApp& app,
                             std::string_view trusted_comment,
                             const std::optional<std::string>& offered) {
  const auto claim = parse_release_claim(trusted_comment);
  if (!claim) {
    return Error{"The installer of " + app.name + " is signed with a comment that " +
                 claim.error() + "."};
  }
  if (!claim->app || !claim->version) {
    return Error{"The installer of " + app.name +
                 " is signed without naming its application and version."};
  }
  if (*claim->app != app.id) {
    return Error{"The installer offered for " + app.name + " is signed for " +
                 release_app_name(catalogue, *claim->app) + "."};
  }
  if (!offered) {
    return Error{"The latest release of " + app.name + " names no version, so its installer " +
                 "cannot be checked."};
  }
  // Versions are compared as exact text: "3.8" does not match "3.8.0".
  if (*claim->version != *offered) {
    return Error{"The installer offered as " + app.name + " " + *offered + " is signed as " +
                 *claim->version + "."};
  }
  return success();
}

Status check_signed_name(std::string_view app_name, std::string_view trusted_comment,
                         std::string_view file_name) {
  const auto claim = parse_release_claim(trusted_comment);
  const std::optional<std::string> signed_for = claim ? claim->file : std::nullopt;
  // The name is tried as given and then decoded, so a comment naming "a b.run" accepts
  // "a%20b.run". If the comment could not be parsed, the error says "another file".
  if (claim &&
      (!signed_for || *signed_for == file_name || *signed_for == net::percent_decoded(file_name))) {
    return success();
  }
  return Error{"The installer of " + std::string(app_name) + " is signed for " +
               signed_for.value_or("another file") + ", not " + std::string(file_name)};
}

}  // namespace apps_manager
