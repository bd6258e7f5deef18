#include "net/proxy.hpp"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include <gio/gio.h>

namespace net {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string origin;  // scheme://host:port, the cache's key
};

std::optional<UrlParts> parse_url(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  UrlParts parts;
  parts.scheme = g_uri_get_scheme(uri);
  for (auto& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  parts.host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  for (auto& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  int port = g_uri_get_port(uri);
  if (port < 0) port = parts.scheme == "https" ? 443 : parts.scheme == "http" ? 80 : 0;
  g_uri_unref(uri);
  parts.origin = parts.scheme + "://" + parts.host + ":" + std::to_string(port);
  return parts;
}

// The proxy variable read for `scheme`, or null. The lower-case name wins even when
// empty; `http_proxy` has no upper-case form (a CGI program's HTTP_PROXY is a request header).
const char* proxy_variable(const Getenv& getenv, const std::string& scheme) {
  const std::string lower = scheme + "_proxy";
  const char* value = getenv(lower.c_str());
  if (value == nullptr && scheme != "http") {
    std::string upper = lower;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    value = getenv(upper.c_str());
  }
  if (value == nullptr) value = getenv("all_proxy");
  if (value == nullptr) value = getenv("ALL_PROXY");
  return value;
}

bool address_in(std::string_view entry, std::string_view host) {
  // An address or a network ("10.0.0.0/8", "::1"); a bracketed IPv6 host is matched bare.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  GInetAddress* address = g_inet_address_new_from_string(std::string(host).c_str());
  if (address == nullptr) return false;
  GInetAddressMask* mask = g_inet_address_mask_new_from_string(std::string(entry).c_str(), nullptr);
  const bool in = mask != nullptr && g_inet_address_mask_matches(mask, address);
  if (mask != nullptr) g_object_unref(mask);
  g_object_unref(address);
  return in;
}

// The common reading of `no_proxy`: "*" alone means every host; otherwise each comma- or
// space-separated name matches itself and its subdomains, a leading dot ignored, and an address
// or network matches the addresses in it.
bool no_proxy_names(const char* list, std::string_view host) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(", ");
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry == "*") return true;
    if (address_in(entry, host)) return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty() || entry.size() > host.size()) continue;
    const std::string_view tail = host.substr(host.size() - entry.size());
    if (strncasecmp(tail.data(), entry.data(), entry.size()) != 0) continue;
    if (tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

// A proxy URL in the form GIO takes, or empty when GIO cannot use it. A variable without a scheme
// names an HTTP proxy; GIO's SOCKS 5 always lets the proxy resolve names ("socks5h").
std::string usable_proxy(const std::string& proxy) {
  const std::size_t colon = proxy.find("://");
  if (colon == std::string::npos) return proxy.empty() ? std::string() : "http://" + proxy;
  std::string scheme = proxy.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string rest = proxy.substr(colon);
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a") {
    return scheme + rest;
  }
  if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") return "socks5" + rest;
  return {};
}

std::mutex installed_mutex;
std::shared_ptr<DesktopProxy> installed;

std::shared_ptr<DesktopProxy> installed_desktop() {
  std::lock_guard lock(installed_mutex);
  return installed;
}

}  // namespace

ProxyChoice choose_proxy(std::string_view url, const Getenv& getenv, DesktopProxy* desktop) {
  const auto parts = parse_url(url);
  if (!parts) return {ProxySource::Direct, {}};  // the request refuses the URL itself
  const char* no_proxy = getenv("no_proxy");
  if (no_proxy == nullptr) no_proxy = getenv("NO_PROXY");
  const char* variable = proxy_variable(getenv, parts->scheme);
  if (variable != nullptr && *variable != '\0') {
    if (no_proxy_names(no_proxy, parts->host)) return {ProxySource::Environment, {}};
    return {ProxySource::Environment, usable_proxy(variable)};
  }
  if (no_proxy_names(no_proxy, parts->host)) return {ProxySource::Environment, {}};
  if (desktop == nullptr) return {ProxySource::Direct, {}};
  const auto answer = desktop->lookup(std::string(url));
  if (!answer) return {ProxySource::Direct, {}};
  for (const auto& proxy : *answer) {
    if (proxy == "direct://") return {ProxySource::Direct, {}};
    if (auto usable = usable_proxy(proxy); !usable.empty()) {
      return {ProxySource::Desktop, std::move(usable)};
    }
  }
  return {ProxySource::Direct, {}};
}

CachedDesktopProxy::CachedDesktopProxy(std::shared_ptr<DesktopProxy> inner,
                                       std::chrono::seconds max_age, Clock clock)
    : inner_(std::move(inner)), max_age_(max_age), clock_(std::move(clock)) {}

Result<std::vector<std::string>> CachedDesktopProxy::lookup(const std::string& url) {
  const auto parts = parse_url(url);
  if (!parts) return inner_->lookup(url);
  const std::uint64_t generation = inner_->generation();
  const auto now = clock_();
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(parts->origin); it != entries_.end() &&
                                                it->second.generation == generation &&
                                                now - it->second.at < max_age_) {
      return it->second.proxies;
    }
  }
  // Asked without the lock: a slow PAC file must not hold back requests to other origins. A
  // failed lookup is not kept, so the next request asks again.
  auto answer = inner_->lookup(url);
  if (answer) {
    std::lock_guard lock(mutex_);
    entries_[parts->origin] = Entry{*answer, generation, now};
  }
  return answer;
}

void use_desktop_proxy(std::shared_ptr<DesktopProxy> desktop) {
  auto cached =
      desktop ? std::make_shared<CachedDesktopProxy>(std::move(desktop), PROXY_CACHE_AGE) : nullptr;
  std::lock_guard lock(installed_mutex);
  installed = std::move(cached);
}

ProxyChoice proxy_for(const std::string& url) {
  const auto desktop = installed_desktop();
  return choose_proxy(url, std::getenv, desktop.get());
}

std::string proxy_login_refusal(const std::string& url) {
  const ProxyChoice choice = proxy_for(url);
  GUri* proxy =
      choice.proxy.empty() ? nullptr : g_uri_parse(choice.proxy.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (proxy == nullptr || g_uri_get_host(proxy) == nullptr) {
    if (proxy != nullptr) g_uri_unref(proxy);
    return "the proxy requires a log-in (407)";
  }
  const std::string_view scheme = g_uri_get_scheme(proxy);
  int port = g_uri_get_port(proxy);
  if (port < 0) port = scheme == "http" ? 80 : scheme == "https" ? 443 : 1080;
  std::string text = std::string("the proxy ") + g_uri_get_host(proxy) + ":" +
                     std::to_string(port) + " requires a log-in (407)";
  g_uri_unref(proxy);
  return text;
}

}  // namespace net
