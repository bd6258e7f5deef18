/*
 * Covers how a proxy is chosen for a URL and how the desktop's answers are cached. The first test
 * runs a table of URLs, environment variables and desktop answers through choose_proxy, and checks
 * the source, the proxy and whether the desktop was asked at all. The second drives
 * CachedDesktopProxy with a hand-moved clock and reads the fake's question counter after each
 * step. Its steps build on one another, so inserting a lookup or a clock move shifts the counts
 * that follow.
 */
#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using net::ProxySource;

// Answers what the test set, and counts the questions.
class FakeDesktop final : public net::DesktopProxy {
 public:
  // The question is counted before the failure check, so failed lookups show up in the counter
  // too.
  Result<std::vector<std::string>> lookup(const std::string& url) override {
    ++asked;
    last_url = url;
    if (fails) return Error{"no answer"};
    return answer;
  }
  // Raising gen by hand plays the part of changed desktop settings.
  std::uint64_t generation() const override { return gen; }

  std::vector<std::string> answer{"direct://"};
  bool fails = false;
  std::uint64_t gen = 0;
  int asked = 0;
  std::string last_url;
};

net::Getenv env_of(const std::map<std::string, std::string>& vars) {
  // The map is captured by value, so the returned pointers stay good for as long as the closure
  // does. An absent name gives nullptr and a variable set to nothing gives an empty string, as
  // with getenv; the table needs both.
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ChooseProxy, EnvironmentThenDesktopThenDirect) {
  struct Case {
    const char* what;
    std::string url;
    std::map<std::string, std::string> env;
    std::vector<std::string> desktop;  // empty: the desktop fails to answer
    ProxySource source;
    // Empty means a direct connection. The source can still be Environment then, when no_proxy is
    // what ruled the proxy out.
    std::string proxy;
    // False shows that the environment settled the matter without a desktop lookup, not merely
    // that its answer won.
    bool desktop_asked;
  };
  const std::vector<std::string> manual{"http://10.0.0.1:3128"};
  const Case cases[] = {
      {"https_proxy wins over the desktop",
       "https://probe.example.test/",
       {{"https_proxy", "http://127.0.0.1:9"}},
       manual,
       ProxySource::Environment,
       "http://127.0.0.1:9",
       false},
      {"HTTPS_PROXY counts for https",
       "https://a.test/",
       {{"HTTPS_PROXY", "http://h:1"}},
       manual,
       ProxySource::Environment,
       "http://h:1",
       false},
      {"all_proxy counts for any scheme",
       "http://a.test/",
       {{"all_proxy", "socks5://h:1"}},
       manual,
       ProxySource::Environment,
       "socks5://h:1",
       false},
      {"a variable without a scheme names an HTTP proxy",
       "https://a.test/",
       {{"https_proxy", "h:3128"}},
       manual,
       ProxySource::Environment,
       "http://h:3128",
       false},
      {"socks5h is GIO's socks5",
       "https://a.test/",
       {{"ALL_PROXY", "socks5h://h:1080"}},
       manual,
       ProxySource::Environment,
       "socks5://h:1080",
       false},
      {"no_proxy wins over a proxy variable",
       "https://svc.shop.test/",
       {{"https_proxy", "http://h:1"}, {"no_proxy", "shop.test"}},
       manual,
       ProxySource::Environment,
       "",
       false},
      {"no_proxy names a network",
       "https://10.1.2.3:8443/",
       {{"https_proxy", "http://h:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       manual,
       ProxySource::Environment,
       "",
       false},
      {"HTTP_PROXY is no proxy variable",
       "http://a.test/",
       {{"HTTP_PROXY", "http://h:1"}},
       manual,
       ProxySource::Desktop,
       "http://10.0.0.1:3128",
       true},
      {"http_proxy does not cover https",
       "https://a.test/",
       {{"http_proxy", "http://h:1"}},
       manual,
       ProxySource::Desktop,
       "http://10.0.0.1:3128",
       true},
      {"an empty lower-case variable hides the upper-case one",
       "https://a.test/",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://h:1"}},
       manual,
       ProxySource::Desktop,
       "http://10.0.0.1:3128",
       true},
      {"no_proxy naming the host keeps the desktop out",
       "https://svc.shop.test/",
       {{"no_proxy", ".shop.test"}},
       manual,
       ProxySource::Environment,
       "",
       false},
      {"no_proxy * covers every host",
       "https://a.test/",
       {{"NO_PROXY", "*"}},
       manual,
       ProxySource::Environment,
       "",
       false},
      {"no_proxy matches whole labels only",
       "https://evilshop.test/",
       {{"no_proxy", "shop.test"}},
       manual,
       ProxySource::Desktop,
       "http://10.0.0.1:3128",
       true},
      {"the desktop's manual proxy",
       "https://a.test/",
       {},
       manual,
       ProxySource::Desktop,
       "http://10.0.0.1:3128",
       true},
      {"the desktop says direct",
       "https://a.test/",
       {},
       {"direct://"},
       ProxySource::Direct,
       "",
       true},
      {"an unusable scheme is passed over",
       "https://a.test/",
       {},
       {"ftp://h:21", "https://h:443"},
       ProxySource::Desktop,
       "https://h:443",
       true},
      {"GIO's socks resolves names at the proxy",
       "https://a.test/",
       {},
       {"socks://h:1080"},
       ProxySource::Desktop,
       "socks5://h:1080",
       true},
      {"the desktop's SOCKS 5 proxy",
       "https://a.test/",
       {},
       {"socks5://h:1080"},
       ProxySource::Desktop,
       "socks5://h:1080",
       true},
      {"nothing usable is direct",
       "https://a.test/",
       {},
       {"ftp://h:21"},
       ProxySource::Direct,
       "",
       true},
      {"no answer from the desktop is direct",
       "https://a.test/",
       {},
       {},
       ProxySource::Direct,
       "",
       true},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    desktop.answer = c.desktop;
    // An empty list turns into an error from lookup, not into a successful answer with no entries.
    desktop.fails = c.desktop.empty();
    const auto choice = net::choose_proxy(c.url, env_of(c.env), &desktop);
    EXPECT_EQ(choice.source, c.source) << c.what;
    EXPECT_EQ(choice.proxy, c.proxy) << c.what;
    // Compares whether the desktop was asked, not how many times.
    EXPECT_EQ(desktop.asked > 0, c.desktop_asked) << c.what;
  }
  // Without desktop settings installed the environment alone decides.
  EXPECT_EQ(net::choose_proxy("https://a.test/", env_of({}), nullptr).source, ProxySource::Direct);
}

TEST(CachedDesktopProxy, AsksOncePerOriginUntilTheSettingsChangeOrAMinutePasses) {
  auto inner = std::make_shared<FakeDesktop>();
  inner->answer = {"http://10.0.0.1:3128"};
  // The clock is captured by reference, so adding to now ages the cache without any real waiting.
  auto now = std::chrono::steady_clock::time_point{};
  net::CachedDesktopProxy cache(inner, std::chrono::seconds(60), [&now] { return now; });

  ASSERT_TRUE(cache.lookup("https://a.test/ping"));
  now += std::chrono::seconds(5);
  const auto again = cache.lookup("https://a.test/other/path");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, inner->answer);
  EXPECT_EQ(inner->asked, 1) << "same origin, within the minute";

  // The clock still stands at 5 seconds, so the port alone causes this question.
  ASSERT_TRUE(cache.lookup("https://a.test:8443/"));
  EXPECT_EQ(inner->asked, 2) << "another port is another origin";

  // The entry for a.test is 5 seconds old here, so age cannot explain the new lookup. Changing the
  // answer along with the generation shows that the old value is dropped.
  inner->gen = 1;
  inner->answer = {"direct://"};
  const auto changed = cache.lookup("https://a.test/ping");
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, std::vector<std::string>{"direct://"});
  EXPECT_EQ(inner->asked, 3) << "the settings changed";

  // The entry was refreshed at 5 seconds and the clock now reads 65, so its age is exactly 60: the
  // limit itself already counts as expired.
  now += std::chrono::seconds(60);
  ASSERT_TRUE(cache.lookup("https://a.test/ping"));
  EXPECT_EQ(inner->asked, 4) << "a minute passed";

  inner->fails = true;
  // The last good answer came at 65 seconds and the clock now reads 126. Both lookups must fail
  // and both must reach the fake, taking the count from 4 to 6, so neither the expired answer nor
  // the error is served from the cache.
  now += std::chrono::seconds(61);
  EXPECT_FALSE(cache.lookup("https://a.test/ping"));
  EXPECT_FALSE(cache.lookup("https://a.test/ping"));
  EXPECT_EQ(inner->asked, 6) << "a failure is not kept";
}

}  // namespace
