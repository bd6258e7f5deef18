/*
 * Checks how a page's fetch arguments become a request: which methods pass, which headers are kept
 * and which urls lie in scope. Each test hands a JSON argument object and PATTERNS to
 * shell::fetch_request and looks at the returned request or the error text.
 */
#include "shell/fetch_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Json = host::Json;
const std::vector<std::string> PATTERNS = {"https://127.0.0.1:8443/*"};

// Starts from a url inside the scope, so a refusal comes from the part under test; keys in extra
// overwrite those of the same name.
Json call(Json extra) {
  Json args = {{"url", "https://127.0.0.1:8443/x"}};
  args.update(extra);
  return args;
}

TEST(FetchRequest, MethodsFromTheListOnly) {
  struct Case {
    Json method;
    const char* sent;  // nullptr: refused
  };
  const Case cases[] = {
      {nullptr, "GET"},
      {"GET", "GET"},
      {"post", "POST"},
      {"PATCH", "PATCH"},
      {"HEAD", "HEAD"},
      {"OPTIONS", "OPTIONS"},
      {"DELETE", "DELETE"},
      {"PUT", "PUT"},
      {"CONNECT", nullptr},
      {"TRACE", nullptr},
      {"GET /x HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET", nullptr},
      {"G ET", nullptr},
      {"", nullptr},
      {7, nullptr},
  };
  for (const auto& c : cases) {
    Json args = {{"url", "https://127.0.0.1:8443/x"}};
    // A null in the table leaves the key out altogether, which must give GET.
    if (!c.method.is_null()) args["method"] = c.method;
    auto request = shell::fetch_request(args, PATTERNS);
    if (c.sent == nullptr) {
      EXPECT_FALSE(request) << c.method;
    } else {
      ASSERT_TRUE(request) << c.method << ": " << request.error();
      EXPECT_EQ(request->method, c.sent);
    }
  }
  auto refused = shell::fetch_request(call({{"method", "GET\r\nX: 1"}}), PATTERNS);
  ASSERT_FALSE(refused);
  // CR and LF each turn into a question mark, so the refused text cannot break the message into
  // lines.
  EXPECT_EQ(refused.error(),
            "method GET??X: 1 is not allowed: use GET, HEAD, POST, PUT, PATCH, DELETE or OPTIONS");
}

TEST(FetchRequest, HeadersThatSteerTheConnectionAreLeftOut) {
  const Json headers = Json::parse(R"({
    "Accept": "text/plain", "Host": "other.example", "connection": "close, X-Secret",
    "X-Secret": "1", "Keep-Alive": "timeout=5", "Proxy-Authorization": "Basic eDp5",
    "Proxy-Authenticate": "Basic", "Proxy-Anything": "1", "TE": "trailers", "Trailer": "X",
    "Transfer-Encoding": "chunked", "Upgrade": "h2c", "Content-Length": "0", "X-Ok": "yes"})");
  auto request = shell::fetch_request(call({{"headers", headers}, {"body", "abc"}}), PATTERNS);
  ASSERT_TRUE(request) << request.error();
  // X-Secret goes too, because the connection header names it; that header's lower-case spelling
  // shows that case does not matter.
  EXPECT_EQ(request->headers, (net::Headers{{"Accept", "text/plain"}, {"X-Ok", "yes"}}));
  EXPECT_EQ(request->body, "abc");
  EXPECT_EQ(request->url, "https://127.0.0.1:8443/x");

  // A malformed name or value refuses the whole request instead of dropping the one header.
  for (const char* bad :
       {R"({"X-A\r\nEvil": "1"})", R"({"X-A": "1\r\nEvil: 2"})", R"({"X-A": "1\u0000"})",
        R"({"": "1"})", R"({"X A": "1"})", R"({"X-A": 5})"}) {
    EXPECT_FALSE(shell::fetch_request(call({{"headers", Json::parse(bad)}}), PATTERNS)) << bad;
  }
}

TEST(FetchRequest, OnlyInsideTheScope) {
  // Only the port differs from the pattern.
  auto refused = shell::fetch_request(Json{{"url", "https://127.0.0.1:9999/x"}}, PATTERNS);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "url not allowed on the configured scope: https://127.0.0.1:9999/x");
  EXPECT_FALSE(shell::fetch_request(Json::object(), PATTERNS));
}

}  // namespace
