/*
 * Fetches a JSON manifest over HTTPS and decides whether it names a newer release than the running
 * one. `manifest_updater` vets the configuration once and wraps it in a `ManifestUpdater`, whose
 * `check` walks the endpoints and hands the first successful answer to `evaluate_manifest`. That
 * step compares versions first and only then looks at the platform entry and its signature.
 * Failures travel upwards as error text, and an empty optional means there is nothing to announce.
 */
#include "monitors/update_manifest.hpp"

#include <sys/utsname.h>

#include "apps_manager/release_claim.hpp"
#include "apps_manager/signature.hpp"
#include "apps_manager/version.hpp"
#include "monitors/pub_date.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/url.hpp"

namespace update_checker {
namespace {

using Json = host::Json;

constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10000};
constexpr std::chrono::milliseconds TOTAL_TIMEOUT{30000};

struct Fetched {
  long status = 0;
  std::string body;
};

// Any HTTP status counts as fetched here; `check` judges it. Only transfers that brought no usable
// answer become errors, each with its own text.
Result<Fetched> fetch_manifest(const std::string& url) {
  auto got = net::get_whole({.url = url,
                             .accept = "application/json",
                             .max_bytes = MAX_MANIFEST_BYTES,
                             .connect_time = CONNECT_TIMEOUT,
                             .total_time = TOTAL_TIMEOUT});
  switch (got.failure) {
    case net::WholeGetFailure::None:
      return Fetched{got.status, std::move(got.body)};
    case net::WholeGetFailure::NoClient:
      return Error{"cannot create an HTTP client"};
    case net::WholeGetFailure::TooLarge:
      return Error{"the update manifest is larger than " + std::to_string(MAX_MANIFEST_BYTES) +
                   " bytes"};
    case net::WholeGetFailure::LeftHttps:
      return Error{"a redirect of the update endpoint leaves HTTPS (" + url + ")"};
    // The one case that leaves the switch, so that the return below can add the transfer's own
    // error text.
    case net::WholeGetFailure::Failed:
      break;
  }
  return Error{"error sending request for url (" + url + "): " + got.error};
}

class ManifestUpdater final : public update_checker::Updater {
 public:
  explicit ManifestUpdater(ManifestConfig config) : config_(std::move(config)) {}

  // A failed transfer or a status outside 2xx moves on to the next endpoint, but the first 2xx
  // answer is final: if its manifest is unusable, that error is returned and later endpoints are
  // not asked. When none answers well, the last error wins: a 500 from the first and a timeout
  // from the second report the timeout.
  Result<std::optional<UpdateInfo>> check() override {
    std::string last_error = "no updater endpoints are configured";
    for (const auto& endpoint : config_.endpoints) {
      auto fetched = fetch_manifest(endpoint);
      if (!fetched) {
        last_error = fetched.error();
        continue;
      }
      // Has to come before the range test: 204 lies within 200 to 299, and its empty body would be
      // reported as a manifest that is not JSON.
      if (fetched->status == 204) return std::optional<UpdateInfo>();
      if (fetched->status < 200 || fetched->status > 299) {
        last_error = "the update endpoint answered " + net::status_text(fetched->status);
        continue;
      }
      return evaluate_manifest(fetched->body, config_.current_version, platform_target(),
                               config_.pubkey);
    }
    return Error{last_error};
  }

 private:
  ManifestConfig config_;
};

// The claim of a package's signature, verified against the release key: this program, at the
// version the manifest names as written.
Status check_signed_release(const std::string& signature, std::string_view pubkey,
                            const std::string& version) {
  // The claim is parsed only from a comment whose signature has verified, so keep this order. The
  // error texts are sentence endings; `evaluate_manifest` puts the subject in front of them.
  const auto comment = apps_manager::verified_trusted_comment(signature, pubkey);
  if (!comment) return Error{"does not verify against the update key"};
  const auto claim = apps_manager::parse_release_claim(*comment);
  if (!claim) return Error{"has a trusted comment that " + claim.error()};
  if (!claim->app || !claim->version) return Error{"names no application and version"};
  if (*claim->app != "vornhub") return Error{"is for " + *claim->app + ", not vornhub"};
  // Plain string equality, not version precedence: a manifest that writes "v1.5.0" needs a claim
  // of "v1.5.0", and a claim of "1.5.0" is refused.
  if (*claim->version != version) {
    return Error{"is for version " + *claim->version + ", not " + version};
  }
  return success();
}

}  // namespace

Result<std::unique_ptr<Updater>> manifest_updater(ManifestConfig config) {
  if (config.endpoints.empty()) return Error{"no updater endpoints are configured"};
  for (const auto& endpoint : config.endpoints) {
    if (!endpoint.starts_with("https://")) {
      return Error{"the updater endpoint must use HTTPS: " + endpoint};
    }
  }
  // Tested before the updater exists, so a malformed key shows up at construction and not after a
  // manifest has been fetched.
  if (auto key = check_minisign_public_key(config.pubkey); !key) return Error{key.error()};
  return std::unique_ptr<Updater>(std::make_unique<ManifestUpdater>(std::move(config)));
}

std::string platform_target() {
  utsname u{};
  // The fallback is looked up in the manifest like any other target, so without such an entry the
  // check ends in the error for a missing platform.
  if (uname(&u) != 0) return "linux-unknown";
  return "linux-" + std::string(u.machine);
}

Status check_minisign_public_key(std::string_view pubkey) {
  if (!apps_manager::is_minisign_public_key_file(pubkey)) {
    return Error{"the updater public key is not a minisign public key"};
  }
  return success();
}

Result<std::optional<UpdateInfo>> evaluate_manifest(std::string_view body, std::string_view current,
                                                    std::string_view target,
                                                    std::string_view pubkey) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // test catches.
  const Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error{"the update manifest is not a JSON object"};
  }
  const auto version_it = doc.find("version");
  if (version_it == doc.end() || !version_it->is_string()) {
    return Error{"the update manifest has no version"};
  }
  // Two forms are kept: `written` for the comparison with the signed claim, and `version`, without
  // one leading "v", for precedence and display.
  const std::string written = version_it->get<std::string>();
  std::string version = written;
  if (version.starts_with('v')) version.erase(0, 1);
  // The length is measured after the "v" is gone, so "v" plus 64 characters still passes. Too long
  // and not parsable both end as an empty `order`.
  const auto order = version.size() <= MAX_VERSION_CHARS
                         ? apps_manager::semver_precedence(version, current)
                         : std::nullopt;
  if (!order) {
    return Error{"the update manifest's version is not a semantic version of at most " +
                 std::to_string(MAX_VERSION_CHARS) + " characters"};
  }
  // Equal or older ends here, before the rest is read. With 1.4.0 running, "v1.4.0" gives 0 and
  // the answer is nothing, even if the platform entry is missing or its signature is wrong.
  if (*order <= 0) return std::optional<UpdateInfo>();

  UpdateInfo info;
  info.version = version;
  info.current_version = std::string(current);
  // Absent and null both leave the field empty, while a value of another type refuses the whole
  // manifest.
  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return Error{"the update manifest's notes are not text"};
    info.notes = it->get<std::string>();
  }
  if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    const auto date =
        it->is_string() ? monitors::format_pub_date(it->get<std::string>()) : std::nullopt;
    if (!date) return Error{"the update manifest's pub_date is not an RFC 3339 date-time"};
    info.pub_date = *date;
  }
  const auto platforms = doc.find("platforms");
  const std::string key(target);
  if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(key)) {
    return Error{"the platform `" + key + "` was not found in the update manifest"};
  }
  // Indexing a const Json with a missing key is undefined, so this relies on the `contains` test
  // above.
  const Json& entry = (*platforms)[key];
  const auto url = entry.is_object() ? entry.find("url") : entry.end();
  const auto signature = entry.is_object() ? entry.find("signature") : entry.end();
  // The end() tests must precede each dereference; an entry that is not an object has end() for
  // both and fails here as well.
  if (url == entry.end() || !url->is_string() || signature == entry.end() ||
      !signature->is_string()) {
    return Error{"the update manifest's entry for `" + key + "` lacks a url or a signature"};
  }
  // The package itself is never fetched here, but its signature's trusted comment verifies without
  // it: only a release the key's owner named is announced.
  if (auto signed_for = check_signed_release(signature->get<std::string>(), pubkey, written);
      !signed_for) {
    return Error{"the update manifest's signature for `" + key + "` " + signed_for.error()};
  }
  const auto normal = net::normalised_url(url->get<std::string>());
  if (!normal) return Error{"the update manifest's url for `" + key + "` is not a URL"};
  info.download_url = *normal;
  info.target = key;
  return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace update_checker
