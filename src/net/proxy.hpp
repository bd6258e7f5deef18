// Which proxy a request of ours goes through, decided once here for everything the core sends:
// the environment's proxy variables in the reading command-line tools share (curl's), else the
// desktop's settings, else none.
// A till started from the menu never sees `https_proxy`; its proxy lives in the desktop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace net {

// The desktop's proxy settings, implemented by a platform client.
class DesktopProxy {
 public:
  virtual ~DesktopProxy() = default;
  // The proxies the desktop names for `url`, best first; "direct://" stands for none. Blocks for
  // a while at most (a PAC file may be evaluated); never called on the main thread.
  virtual Result<std::vector<std::string>> lookup(const std::string& url) = 0;
  // Moves on whenever the desktop's proxy settings change.
  virtual std::uint64_t generation() const = 0;
};

enum class ProxySource { Environment, Desktop, Direct };

struct ProxyChoice {
  ProxySource source = ProxySource::Direct;
  std::string proxy;  // the proxy URL in GIO's form; empty for none
};

// A variable's value, or null when it is not set.
using Getenv = std::function<const char*(const char*)>;

// The environment wins when it names a proxy for the URL's scheme (`https_proxy`, `HTTPS_PROXY`,
// `http_proxy`, `all_proxy`, `ALL_PROXY`, in that order) or when its `no_proxy` names the host
// (then none, whatever the variables say). Otherwise the desktop is asked; its first proxy GIO
// can use is taken, "direct://" or no usable answer means none.
ProxyChoice choose_proxy(std::string_view url, const Getenv& getenv, DesktopProxy* desktop);

// The desktop's answers kept per origin until its settings change or `max_age` has passed, so a
// cycle of the probe asks the resolver at most once a minute.
class CachedDesktopProxy final : public DesktopProxy {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  CachedDesktopProxy(std::shared_ptr<DesktopProxy> inner, std::chrono::seconds max_age,
                     Clock clock = std::chrono::steady_clock::now);
  Result<std::vector<std::string>> lookup(const std::string& url) override;
  std::uint64_t generation() const override { return inner_->generation(); }

 private:
  struct Entry {
    std::vector<std::string> proxies;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::shared_ptr<DesktopProxy> inner_;
  std::chrono::seconds max_age_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

inline constexpr std::chrono::seconds PROXY_CACHE_AGE{60};

// Installs the desktop's settings for every later request; called once at start-up. Without it
// requests follow the environment alone.
void use_desktop_proxy(std::shared_ptr<DesktopProxy> desktop);

// The choice for `url` with the process's environment and the installed desktop settings.
ProxyChoice proxy_for(const std::string& url);

// After a request to `url` was refused with 407 by the proxy chosen for it: "the proxy
// 127.0.0.1:3128 requires a log-in (407)". Never names the credentials.
std::string proxy_login_refusal(const std::string& url);

}  // namespace net
