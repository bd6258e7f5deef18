// What a release's signer vouches for: the minisign trusted comment of its signature, written as
// tab-separated "key:value" fields in any order, for example
// "timestamp:1700000000\tfile:VORNPOS-3.8.1.run\tapp:vornpos\tversion:3.8.1". An installer or a
// package is believed only for the application and version its comment names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps_manager/catalogue.hpp"
#include "common/result.hpp"

namespace apps_manager {

struct ReleaseClaim {
  std::optional<std::string> timestamp;
  std::optional<std::string> file;
  std::optional<std::string> app;  // "vornpos", "vornoffice", "vornhub"
  std::optional<std::string> version;
};

// The fields of a trusted comment. Fields of other names, words without ":" (minisign's own
// "hashed") and empty values name nothing; a field named twice is an error naming it.
Result<ReleaseClaim> parse_release_claim(std::string_view trusted_comment);

// The application ids a signature may name, with the names the user knows them by.
std::string release_app_name(const std::vector<ManagedApp>& catalogue, std::string_view id);

// The release offered for `app`, as the manifest names it (`offered`: its whole version), against
// the claim its verified signature makes. Refused, each with a text of its own: a comment that
// names a field twice or names no application or version, another application, a manifest that
// names no version, another version.
Status check_offered_release(const std::vector<ManagedApp>& catalogue, const ManagedApp& app,
                             std::string_view trusted_comment,
                             const std::optional<std::string>& offered);

// Success when the trusted comment names no file, or names `file_name` (also in its
// percent-decoded form); otherwise "The installer of {app_name} is signed for {other}, not
// {file_name}".
Status check_signed_name(std::string_view app_name, std::string_view trusted_comment,
                         std::string_view file_name);

}  // namespace apps_manager
