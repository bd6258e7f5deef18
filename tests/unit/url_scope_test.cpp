#include "shell/url_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UrlScope, EachPartMatchesItsOwnPart) {
  const std::vector<std::string> patterns = {"https://www.example.com/*",
                                             "https://127.0.0.1:8443/*", "https://*.example.test/*",
                                             "https://api.example.net/v1/*"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://www.example.com/", true},
      {"https://www.example.com/search?q=1", true},
      {"https://www.example.com", true},  // the parser adds the root path
      {"https://WWW.EXAMPLE.COM/x", true},
      {"HTTPS://www.example.com:443/x", true},  // the default port, written out
      {"https://127.0.0.1:8443/status", true},
      {"https://a.example.test/x", true},
      {"https://a.b.example.test/", true},
      {"https://api.example.net/v1/users?id=2", true},
      // A "*" of the path must not stand for the host, nor the host's for the port.
      {"https://127.0.0.1:9999/.example.test/x", false},
      {"https://evil.test/.example.test/", false},
      {"https://evil.test/?.example.test/", false},
      {"https://evil.test/https://www.example.com/", false},
      {"https://a.example.test:8443/", false},
      {"https://example.test/", false},
      {"https:/.example.test/x", false},  // an empty label for the "*"
      {"https://a..example.test/", false},
      {"https://api.example.net/v1/../admin", false},
      {"https://api.example.net/v2/users", false},
      // Other hosts dressed as allowed ones.
      {"https://www.example.com.evil.test/", false},
      {"https://www.example.com@evil.test/", false},
      {"https://user:pw@www.example.com/", false},
      {"https://www.example.com%2f@evil.test/", false},
      {"https://127.0.0.1:9999/status", false},
      {"https://[::1]:8443/", false},
      // Other schemes.
      {"http://www.example.com/", false},
      {"ftp://www.example.com/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::url_in_scope(c.url, patterns), c.allowed) << c.url;
  }
}

TEST(UrlScope, SendsTheUrlItChecked) {
  const std::vector<std::string> patterns = {"https://www.example.com/*"};
  auto sent = shell::scoped_url("https://WWW.Example.com:443/a/./b/../c?q=1#part", patterns);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "https://www.example.com/a/c?q=1");
  auto refused = shell::scoped_url("https://evil.test/", patterns);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "url not allowed on the configured scope: https://evil.test/");
  // A percent-encoded host is decoded by the reading ("%39" to "9", which the next reading takes
  // for 0.0.0.9): it is refused, not sent; so is any URL whose rebuilt form reads differently.
  // A numeric host is checked as the address the resolver will use.
  const std::vector<std::string> any_host = {"https://*/*"};
  EXPECT_FALSE(shell::scoped_url("https://%39/", any_host));
  auto numeric = shell::scoped_url("https://9/", any_host);
  ASSERT_TRUE(numeric) << numeric.error();
  EXPECT_EQ(*numeric, "https://0.0.0.9/");
  const std::vector<std::string> loopback = {"https://127.0.0.1:8443/*"};
  for (const char* spelled :
       {"https://0x7f.1:8443/x", "https://2130706433:8443/x", "https://127.1:8443/x"}) {
    auto written = shell::scoped_url(spelled, loopback);
    ASSERT_TRUE(written) << spelled << ": " << written.error();
    EXPECT_EQ(*written, "https://127.0.0.1:8443/x") << spelled;
  }
  EXPECT_FALSE(shell::scoped_url("https://127.0.0.1.example:8443/x", loopback));
}

}  // namespace
