#include "shell/opener_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> LINK_HOSTS = {"a.test", "hub.vornpos.test"};

TEST(OpenerUrl, RebuildsWhatGoesToTheDesktop) {
  struct Case {
    const char* url;
    const char* opened;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://a.test/x?y=1#z", "https://a.test/x?y=1#z"},
      {"http://a.test/", "http://a.test/"},
      {"https://HUB.vornpos.test/help", "https://HUB.vornpos.test/help"},
      // Only the interface's own sites: a script in the page must not send data out through the
      // browser.
      {"https://collector.example/c?d=secret", nullptr},
      {"https://a.test.collector.example/", nullptr},
      {"https://vornpos.test.collector.example/", nullptr},
      {"https://sub.a.test/", nullptr},
      {"mailto:ana@example.com", "mailto:ana@example.com"},
      {"MAILTO:ana%40example.com", "mailto:ana@example.com"},
      {"mailto:ana@example.com,bor+till@example.org",
       "mailto:ana@example.com,bor+till@example.org"},
      // Only the subject and the body stay, each once, encoded again.
      {"mailto:ana@example.com?subject=Hi%20there&body=Line%0D%0ATwo&attach=/etc/passwd"
       "&cc=eve@evil.test&bcc=eve@evil.test&to=eve@evil.test",
       "mailto:ana@example.com?subject=Hi%20there&body=Line%0D%0ATwo"},
      {"mailto:ana@example.com?attach=%2Fetc%2Fpasswd&Subject=a&subject=b",
       "mailto:ana@example.com?subject=a"},
      {"mailto:ana@example.com?body=a+b&x", "mailto:ana@example.com?body=a%2Bb"},
      // A line break in the subject would start another header field in some mail programs.
      {"mailto:ana@example.com?subject=a%0D%0ABcc:%20eve@evil.test",
       "mailto:ana@example.com?subject=a%20%20Bcc%3A%20eve%40evil.test"},
      {"mailto:ana@example.com%3Fattach%3D%2Fetc%2Fpasswd", nullptr},
      {"mailto:?attach=/etc/passwd", nullptr},
      {"mailto:", nullptr},
      {"mailto:<ana@example.com>", nullptr},
      {"mailto:ana@example.com?subject=%zz", nullptr},
      // Telephone numbers: digits and "+", parameters dropped.
      {"tel:+386 (1) 234-56-78", "tel:+38612345678"},
      {"tel:%2B386%201%20234", "tel:+3861234"},
      {"tel:123;ext=45", "tel:123"},
      {"tel:123?body=x", "tel:123"},
      {"tel:abc", nullptr},
      {"tel:", nullptr},
      // Anything else is not ours to open.
      {"https://user:pw@a.test/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"vornhubapp://x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto opened = shell::url_to_open(c.url, LINK_HOSTS);
    if (c.opened == nullptr) {
      EXPECT_FALSE(opened) << c.url << " -> " << (opened ? *opened : "");
    } else {
      ASSERT_TRUE(opened) << c.url << ": " << opened.error();
      EXPECT_EQ(*opened, c.opened) << c.url;
    }
  }
  // The refusal names the host it would have reached.
  auto refused = shell::url_to_open("https://Collector.Example/c?d=1", LINK_HOSTS);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "not allowed to open url https://Collector.Example/c?d=1: collector.example is not one "
            "of the interface's own sites");
}

}  // namespace
