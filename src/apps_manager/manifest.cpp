/*
 * Fetches an application's update manifest with limits on size and time, turns the JSON body into
 * an UpdateManifest, and picks the installer URL for PLATFORM_KEY out of it. A fetch ends by
 * handing the body to the parser, so transport, HTTP status and document errors reach the caller
 * through the same Result. Repeated keys have to be noticed while the text is being read, because
 * the finished document no longer shows them. The lookups at the end only read a parsed manifest
 * and do no input or output.
 */
#include "apps_manager/manifest.hpp"

#include <set>
#include <vector>

#include "common/json_input.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"

namespace apps_manager {
namespace {

using Json = nlohmann::json;

constexpr const char* DECODE_ERROR = "error decoding response body";

// Carries no text: the helpers throw it from any depth, and parse_update_manifest turns it into
// DECODE_ERROR.
struct ShapeError {};

// The JSON reader keeps the last of repeated keys; the manifest's named members must not repeat,
// nor may the members of a platform entry. This walks the parse events to find such repeats.
class RepeatWatch {
 public:
  bool operator()(Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // A key read just before a container opens names that container, so it moves into the new
        // frame. Clearing it afterwards leaves containers that sit directly in an array with an
        // empty key.
        frames_.push_back({event == Json::parse_event_t::object_start, pending_key_, {}});
        pending_key_.clear();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        frames_.pop_back();
        break;
      case Json::parse_event_t::key: {
        pending_key_ = parsed.get<std::string>();
        auto& frame = frames_.back();
        // insert() reports false for a key this object already had. In {"urls":{},"urls":{}} the
        // second "urls" meets the first in the root frame and sets the flag.
        if (!frame.keys.insert(pending_key_).second && watched()) repeated_ = true;
        break;
      }
      case Json::parse_event_t::value:
        pending_key_.clear();
        break;
    }
    // True keeps the parsed value; the watch observes and filters nothing out.
    return true;
  }
  bool repeated() const { return repeated_; }

 private:
  struct Frame {
    bool object;
    std::string key;  // the member this container is the value of
    std::set<std::string> keys;
  };

  // Must be asked while the key's own object is the top frame. For
  // {"platforms":{"linux":{"url":"a","url":"b"}}} the stack at the second "url" is root,
  // "platforms", "linux": three frames, with "platforms" as the key of the middle one.
  bool watched() const {
    static const std::set<std::string> named = {"versionNumber", "versionLabel", "platforms",
                                                "urls"};
    if (frames_.size() == 1) return named.count(pending_key_) > 0;
    // An entry object: root -> "platforms" -> <platform key> -> entry.
    return frames_.size() == 3 && frames_[1].key == "platforms" && frames_[1].object &&
           (pending_key_ == "url" || pending_key_ == "signature");
  }

  std::vector<Frame> frames_;
  std::string pending_key_;
  bool repeated_ = false;
};

std::optional<std::string> optional_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw ShapeError{};
  return v.get<std::string>();
}

// An entry comes in two forms: an object with "url" and perhaps "signature", or an array of
// exactly two, such as ["u", null], where null means no signature.
PlatformEntry entry_from(const Json& v) {
  if (v.is_array()) {
    if (v.size() != 2 || !v[0].is_string()) throw ShapeError{};
    return {v[0].get<std::string>(), optional_string(v[1])};
  }
  if (!v.is_object()) throw ShapeError{};
  const auto url = v.find("url");
  if (url == v.end() || !url->is_string()) throw ShapeError{};
  PlatformEntry entry{url->get<std::string>(), std::nullopt};
  // A missing signature and a null one both end as nullopt, but a signature of another type, such
  // as a number, rejects the manifest.
  if (const auto sig = v.find("signature"); sig != v.end()) entry.signature = optional_string(*sig);
  return entry;
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view body) {
  RepeatWatch watch;
  // The lambda holds the watch by reference, so the flag set during parsing is the one read below.
  Json doc = json_input::parse<Json>(body, [&watch](int, Json::parse_event_t event, Json& parsed) {
    return watch(event, parsed);
  });
  if (doc.is_discarded() || !doc.is_object() || watch.repeated()) return Error{DECODE_ERROR};
  try {
    UpdateManifest m;
    for (auto& [key, value] : doc.items()) {
      if (key == "versionNumber") {
        m.version_number = optional_string(value);
      } else if (key == "versionLabel") {
        m.version_label = optional_string(value);
      } else if (key == "platforms") {
        if (value.is_null()) continue;
        if (!value.is_object()) throw ShapeError{};
        // Filled before the loop, so an empty object gives a present but empty map, while null
        // leaves the member unset.
        m.platforms.emplace();
        // Every platform's entry is checked, so a malformed one for another system also fails the
        // whole manifest.
        for (auto& [platform, entry] : value.items()) (*m.platforms)[platform] = entry_from(entry);
      } else if (key == "urls") {
        if (value.is_null()) continue;
        if (!value.is_object()) throw ShapeError{};
        m.urls.emplace();
        for (auto& [platform, url] : value.items()) {
          if (!url.is_string()) throw ShapeError{};
          (*m.urls)[platform] = url.get<std::string>();
        }
      } else {
        m.extra[key] = value;
      }
    }
    return m;
  } catch (const ShapeError&) {
    return Error{DECODE_ERROR};
  }
}

Result<UpdateManifest> fetch_update_manifest(const std::string& url, net::Cancel* cancel) {
  // A manifest names the installer to run: a clear-text hop would let anyone on the path name it.
  // Its size and time are bounded, so that a server that drips cannot hold the card.
  auto got = net::get_whole({.url = url,
                             .accept = "application/json",
                             .max_bytes = MAX_APP_MANIFEST_BYTES,
                             .connect_time = APP_MANIFEST_CONNECT_TIME,
                             .total_time = APP_MANIFEST_TOTAL_TIME,
                             .cancel = cancel});
  switch (got.failure) {
    case net::WholeGetFailure::None:
      break;
    case net::WholeGetFailure::LeftHttps:
      return Error{"Manifest fetch failed: " + url + ": leaves HTTPS"};
    case net::WholeGetFailure::TooLarge:
      return Error{"Manifest fetch failed: " + url + ": larger than " +
                   std::to_string(MAX_APP_MANIFEST_BYTES) + " bytes"};
    case net::WholeGetFailure::NoClient:
    case net::WholeGetFailure::Failed:
      // The flags are tested in this order and the first one set picks the text, so a cancelled
      // fetch is reported as cancelled even if it also timed out.
      if (got.cancelled) return Error{std::string(MANIFEST_FETCH_CANCELLED)};
      if (got.too_many_redirects) return Error{"error following redirect for url (" + url + ")"};
      // The limit is held in milliseconds: 30000 / 1000 gives "no answer within 30 s".
      if (got.timed_out) {
        return Error{"Manifest fetch failed: " + url + ": no answer within " +
                     std::to_string(APP_MANIFEST_TOTAL_TIME.count() / 1000) + " s"};
      }
      return Error{"error sending request for url (" + url + "): " + got.error};
  }
  if (got.status < 200 || got.status > 299) {
    return Error{"Manifest fetch failed: " + url + " (" + net::status_text(got.status) + ")"};
  }
  return parse_update_manifest(got.body);
}

// The result points into `manifest`, so it must not outlive that object or a change to its map.
const PlatformEntry* platform_entry_for_current_os(const UpdateManifest& manifest) {
  if (!manifest.platforms) return nullptr;
  const auto it = manifest.platforms->find(std::string(PLATFORM_KEY));
  return it == manifest.platforms->end() ? nullptr : &it->second;
}

// A place that lacks this system's key is passed over for the next one, so "platforms" without
// "linux" still lets "urls" answer. Only the first place can carry a signature beside the URL.
std::optional<std::string> manifest_url_for_current_os(const UpdateManifest& manifest) {
  if (const PlatformEntry* entry = platform_entry_for_current_os(manifest)) return entry->url;
  if (manifest.urls) {
    if (const auto it = manifest.urls->find(std::string(PLATFORM_KEY));
        it != manifest.urls->end()) {
      return it->second;
    }
  }
  // A top-level member under this key that is not a string counts as no URL, not as an error.
  if (const auto it = manifest.extra.find(std::string(PLATFORM_KEY));
      it != manifest.extra.end() && it->second.is_string()) {
    return it->second.get<std::string>();
  }
  return std::nullopt;
}

}  // namespace apps_manager
