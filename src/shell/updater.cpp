/*
 * Learns whether a newer release exists by fetching a JSON manifest over HTTPS and comparing its
 * version with the running one. A "check" operation runs as a task on the runtime: build()
 * validates the configuration, the updater it makes tries the endpoints in order, and the first
 * 2xx body goes to evaluate_manifest. The answer goes back through run_on_main before the reply is
 * called. Three outcomes stay apart along the whole path: an update, an empty optional when
 * nothing is newer, and an error. Keys and signatures are checked for their minisign form, as no
 * package is fetched here.
 */
#include "shell/updater.hpp"

#include <sodium.h>
#include <sys/utsname.h>

#include <vector>

#include "apps_manager/version.hpp"
#include "monitors/pub_date.hpp"
#include "net/curl_handle.hpp"
#include "net/http_status.hpp"
#include "net/proxy.hpp"

namespace shell {
namespace {

using update_checker::UpdateInfo;

constexpr std::string_view SERVICE_NAME = "updater";
constexpr long CONNECT_TIMEOUT_MS = 10000;
constexpr long TOTAL_TIMEOUT_MS = 30000;

// Decoded bytes are never longer than their base64 text, so a buffer of the text's size is enough
// and is cut to the real length afterwards. Empty text gives an empty string, not nullopt.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // Line breaks are skipped. With a null end pointer libsodium fails on leftover characters, so
  // half-valid text is refused instead of shortened.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// "untrusted comment: ..." then a base64 line that decodes to `size` bytes starting with one of
// the algorithm tags.
bool minisign_file(std::string_view text, std::size_t size, std::string_view tags) {
  if (!text.starts_with("untrusted comment:")) return false;
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return false;
  std::string_view line = text.substr(nl + 1);
  // Without a second line feed, find gives npos and substr keeps the whole rest. Further lines,
  // such as a signature file's trusted comment, are not looked at.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto bytes = from_base64(line);
  if (!bytes || bytes->size() != size) return false;
  // Tags are packed two characters each: "EdED" is tried as "Ed", then as "ED".
  for (std::size_t i = 0; i + 1 < tags.size(); i += 2) {
    if (bytes->compare(0, 2, tags.substr(i, 2)) == 0) return true;
  }
  return false;
}

// Passes the text through libcurl's URL parser and reads it back. With flags of 0 a URL without a
// scheme is refused, which gives nullopt.
std::optional<std::string> normalised_url(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    // Host names compare without case; the normal form writes them in lower case.
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string lower(host);
      for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      curl_url_set(url, CURLUPART_HOST, lower.c_str(), 0);
    }
    curl_free(host);
    char* full = nullptr;
    // The assignment copies the string, so libcurl's buffer can be freed right after it.
    if (curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
    curl_free(full);
  }
  curl_url_cleanup(url);
  return out;
}

// libcurl calls this once per received piece, so the limit is tested against the running total.
// Returning less than n makes the transfer end with CURLE_WRITE_ERROR, which fetch_manifest turns
// into the "larger than" message.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > MAX_MANIFEST_BYTES) return 0;
  body->append(data, n);
  return n;
}

struct Fetched {
  long status = 0;
  std::string body;
};

// Only a failed transfer is an error here; a 404 or 500 comes back as a Fetched with its status,
// and the caller judges it.
Result<Fetched> fetch_manifest(const std::string& url) {
  auto curl = net::new_curl_handle();
  if (!curl) return Error{"cannot create an HTTP client"};
  CURL* h = curl.get();
  Fetched fetched;
  // Starts empty so that a failure for which libcurl writes no text can be told apart below. It
  // must outlive the transfer, as must the header list.
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  net::apply_proxy(h, url);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // A clear-text hop would let anyone on the path name the release.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, TOTAL_TIMEOUT_MS);
  // Refuses a body whose announced length is too large; on_body covers a length that is not
  // announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_MANIFEST_BYTES));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &fetched.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED) {
    return Error{"the update manifest is larger than " + std::to_string(MAX_MANIFEST_BYTES) +
                 " bytes"};
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return Error{"a redirect of the update endpoint leaves HTTPS (" + url + ")"};
  }
  if (rc != CURLE_OK) {
    // The most specific explanation wins: a proxy's refusal of the login, then libcurl's own
    // detail text, then the general text for the code.
    const auto refusal = net::proxy_login_refusal(h);
    return Error{"error sending request for url (" + url + "): " +
                 (refusal          ? *refusal
                  : *error != '\0' ? error
                                   : curl_easy_strerror(rc))};
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &fetched.status);
  return fetched;
}

class ManifestUpdater final : public update_checker::Updater {
 public:
  explicit ManifestUpdater(UpdaterConfig config) : config_(std::move(config)) {}

  // A failed transfer or a status outside 2xx moves on to the next endpoint, and only the last
  // such failure is reported. The first 2xx answer is final: if its manifest is malformed, that
  // error is returned and later endpoints are not asked.
  Result<std::optional<UpdateInfo>> check() override {
    std::string last_error = "no updater endpoints are configured";
    for (const auto& endpoint : config_.endpoints) {
      auto fetched = fetch_manifest(endpoint);
      if (!fetched) {
        last_error = fetched.error();
        continue;
      }
      // Must come before the range test: 204 is also a 2xx status, and its empty body would fail
      // as JSON.
      if (fetched->status == 204) return std::optional<UpdateInfo>();
      if (fetched->status < 200 || fetched->status > 299) {
        last_error = "the update endpoint answered " + net::status_text(fetched->status);
        continue;
      }
      return evaluate_manifest(fetched->body, config_.current_version, platform_target());
    }
    return Error{last_error};
  }

 private:
  UpdaterConfig config_;
};

class UpdaterService final : public Service {
 public:
  explicit UpdaterService(UpdaterConfig config) : config_(std::move(config)) {}
  std::string_view name() const override { return SERVICE_NAME; }

  // Reports configuration errors before any network access. The updater gets its own copy of the
  // configuration, so it does not depend on this service staying alive.
  Result<std::unique_ptr<update_checker::Updater>> build() const {
    if (config_.endpoints.empty()) return Error{"no updater endpoints are configured"};
    for (const auto& endpoint : config_.endpoints) {
      if (!endpoint.starts_with("https://")) {
        return Error{"the updater endpoint must use HTTPS: " + endpoint};
      }
    }
    if (auto key = check_minisign_public_key(config_.pubkey); !key) return Error{key.error()};
    return std::unique_ptr<update_checker::Updater>(std::make_unique<ManifestUpdater>(config_));
  }

  // True means the operation was recognised and a reply is given now or later, even if it is an
  // error. False leaves the reply unused.
  bool handle(App& app, std::string_view op, const Json&, Reply& reply) override {
    if (op == "check") {
      // The check can block for 30 seconds per endpoint, so it runs as a task. The task keeps this
      // and app by address, so both must outlive it.
      app.runtime().spawn([this, &app, reply = std::move(reply)]() mutable {
        // Null is the answer for "no update", so that case needs no branch below.
        Result<Json> answer = Json(nullptr);
        auto updater = build();
        if (!updater) {
          answer = Error{updater.error()};
        } else if (auto found = (*updater)->check(); !found) {
          // Two layers: a false found is a failed check, an empty *found means nothing newer, and
          // **found is the update.
          answer = Error{found.error()};
        } else if (*found) {
          answer = update_checker::to_json(**found);
        }
        app.run_on_main([reply = std::move(reply), answer = std::move(answer)]() mutable {
          reply(std::move(answer));
        });
      });
      return true;
    }
    if (op == "download" || op == "install" || op == "download_and_install") {
      reply(
          Error{"VORN Hub only announces updates on Linux: install the new version with the "
                "system's package manager"});
      return true;
    }
    return false;
  }

 private:
  UpdaterConfig config_;
};

}  // namespace

std::unique_ptr<Service> updater_service(UpdaterConfig config) {
  return std::make_unique<UpdaterService>(std::move(config));
}

Result<std::unique_ptr<update_checker::Updater>> build_updater(App& app) {
  // The cast also gives null when the service registered under this name is of another type.
  auto* service = dynamic_cast<UpdaterService*>(app.service(SERVICE_NAME));
  if (service == nullptr) return Error{"the updater service is not registered"};
  return service->build();
}

// The result is looked up as a key of the manifest's "platforms": a machine of "x86_64" gives
// "linux-x86_64".
std::string platform_target() {
  utsname u{};
  if (uname(&u) != 0) return "linux-unknown";
  return "linux-" + std::string(u.machine);
}

// Base64 is undone twice: the configured text encodes a whole key file, and minisign_file decodes
// that file's second line. 2 + 8 + 32 gives the 42 bytes.
Status check_minisign_public_key(std::string_view pubkey) {
  const auto text = from_base64(pubkey);
  // Tag "Ed", an 8-byte key id and a 32-byte Ed25519 key.
  if (!text || !minisign_file(*text, 42, "Ed")) {
    return Error{"the updater public key is not a minisign public key"};
  }
  return success();
}

// The version is settled first, so a manifest that is not newer gives an empty result even when
// its other fields are malformed. From there on, one bad field refuses the whole manifest.
Result<std::optional<UpdateInfo>> evaluate_manifest(std::string_view body, std::string_view current,
                                                    std::string_view target) {
  // With exceptions turned off, a syntax error yields a discarded value, tested next.
  const Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error{"the update manifest is not a JSON object"};
  }
  const auto version_it = doc.find("version");
  if (version_it == doc.end() || !version_it->is_string()) {
    return Error{"the update manifest has no version"};
  }
  std::string version = version_it->get<std::string>();
  // One leading "v" is dropped, so "v1.4.0" is compared and reported as "1.4.0".
  if (version.starts_with('v')) version.erase(0, 1);
  const auto order = apps_manager::semver_precedence(version, current);
  if (!order) return Error{"the update manifest's version is not a semantic version"};
  if (*order <= 0) return std::optional<UpdateInfo>();

  UpdateInfo info;
  info.version = version;
  info.current_version = std::string(current);
  // A missing field and an explicit null both leave the notes unset.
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
  // The contains test above is required: the const operator[] has no defined result for a missing
  // key.
  const Json& entry = (*platforms)[key];
  // An entry that is not an object gets the same end marker as a missing field, so one condition
  // covers both.
  const auto url = entry.is_object() ? entry.find("url") : entry.end();
  const auto signature = entry.is_object() ? entry.find("signature") : entry.end();
  if (url == entry.end() || !url->is_string() || signature == entry.end() ||
      !signature->is_string()) {
    return Error{"the update manifest's entry for `" + key + "` lacks a url or a signature"};
  }
  // The package itself is never fetched here, but a signature that is not one is a broken release.
  const auto sig_text = from_base64(signature->get<std::string>());
  // The 74 bytes are a 2-byte tag, an 8-byte key id and a 64-byte signature.
  if (!sig_text || !minisign_file(*sig_text, 74, "EdED")) {
    return Error{"the update manifest's signature for `" + key + "` is not a minisign signature"};
  }
  const auto normal = normalised_url(url->get<std::string>());
  if (!normal) return Error{"the update manifest's url for `" + key + "` is not a URL"};
  info.download_url = *normal;
  info.target = key;
  return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace shell
