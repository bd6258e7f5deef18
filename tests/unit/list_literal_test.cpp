#include "list_literal.hpp"

#include <gtest/gtest.h>

TEST(ListLiteral, QuotesAndEscapes) {
  struct Case {
    std::vector<std::string> items;
    std::string literal;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"/usr/bin/vornhub"}, R"(["/usr/bin/vornhub"])"},
      {{"a b", "say \"hi\"", "back\\slash"}, R"(["a b", "say \"hi\"", "back\\slash"])"},
      {{"line\nbreak\ttab\r", std::string("nul\0x", 5), "\x1b[0m", "\x7f"},
       R"(["line\nbreak\ttab\r", "nul\0x", "\u{1b}[0m", "\u{7f}"])"},
      {{"Čas ☕", "it's"}, R"(["Čas ☕", "it's"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_literal(c.items), c.literal);
}
