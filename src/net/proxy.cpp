#include "net/proxy.hpp"

#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace net {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string origin;  // scheme://host:port, the cache's key
};

std::optional<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(handle.get(), which, &text, flags) == CURLUE_OK && text != nullptr) out = text;
    curl_free(text);
    return out;
  };
  UrlParts parts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), {}};
  for (auto& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  parts.origin = parts.scheme + "://" + parts.host + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return parts;
}

// The proxy variable libcurl would read for `scheme`, or null. The lower-case name wins even when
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

// libcurl's reading of `no_proxy`: "*" alone means every host; otherwise each comma- or
// space-separated name matches itself and its subdomains, a leading dot ignored.
bool no_proxy_names(const char* list, std::string_view host) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(", ");
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty() || entry.size() > host.size()) continue;
    const std::string_view tail = host.substr(host.size() - entry.size());
    if (strncasecmp(tail.data(), entry.data(), entry.size()) != 0) continue;
    if (tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

// The desktop's proxy URL in the form libcurl takes, or empty when libcurl cannot use it. GIO's
// SOCKS proxies resolve host names themselves, which is libcurl's "socks5h".
std::string usable_proxy(const std::string& proxy) {
  const std::size_t colon = proxy.find("://");
  if (colon == std::string::npos) return {};
  std::string scheme = proxy.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string rest = proxy.substr(colon);
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
      scheme == "socks5h") {
    return scheme + rest;
  }
  if (scheme == "socks" || scheme == "socks5") return "socks5h" + rest;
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
  if (!parts) return {ProxySource::Environment, {}};  // libcurl will refuse the URL itself
  if (const char* v = proxy_variable(getenv, parts->scheme); v != nullptr && *v != '\0') {
    return {ProxySource::Environment, {}};
  }
  const char* no_proxy = getenv("no_proxy");
  if (no_proxy == nullptr) no_proxy = getenv("NO_PROXY");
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

void apply_proxy(CURL* curl, const std::string& url) {
  const auto desktop = installed_desktop();
  const ProxyChoice choice = choose_proxy(url, std::getenv, desktop.get());
  switch (choice.source) {
    case ProxySource::Environment:
      curl_easy_setopt(curl, CURLOPT_PROXY, nullptr);  // libcurl reads the environment itself
      break;
    case ProxySource::Desktop:
      curl_easy_setopt(curl, CURLOPT_PROXY, choice.proxy.c_str());
      break;
    case ProxySource::Direct:
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      break;
  }
}

std::optional<std::string> proxy_login_refusal(CURL* curl) {
  long connect_code = 0;
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // A tunnel refused at CONNECT, or a plain-HTTP request answered by the proxy itself.
  if (connect_code != 407 && code != 407) return std::nullopt;
  // Through a proxy the peer libcurl connected to is the proxy.
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
  if (ip == nullptr || *ip == '\0') return "the proxy requires a log-in (407)";
  return "the proxy " + std::string(ip) + ":" + std::to_string(port) + " requires a log-in (407)";
}

}  // namespace net
