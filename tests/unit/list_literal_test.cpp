#include "common/list_literal.hpp"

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
      {{"Čas ☕", "it's", "\u00a0nbsp\u00ff"}, "[\"Čas ☕\", \"it's\", \"\u00a0nbsp\u00ff\"]"},
      // C1 controls: NEL, CSI, the last one.
      {{"a\u0085b", "\u009b31m", "\u009f"}, R"(["a\u{85}b", "\u{9b}31m", "\u{9f}"])"},
      // Marks that reorder what a reader sees, and line breaks of Unicode's own.
      {{"invoice\u202Efdp.exe", "\u2066x\u2069", "\u200e\u200f\u061c", "\u202a\u202b\u202c\u202d",
        "\u2067\u2068", "one\u2028two\u2029"},
       R"(["invoice\u{202e}fdp.exe", "\u{2066}x\u{2069}", "\u{200e}\u{200f}\u{61c}", )"
       R"("\u{202a}\u{202b}\u{202c}\u{202d}", "\u{2067}\u{2068}", "one\u{2028}two\u{2029}"])"},
      // Not UTF-8: a stray byte, a cut sequence, an overlong "/", a surrogate, past U+10FFFF.
      {{"\xff", "\xe2\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"},
       R"(["\x{ff}", "\x{e2}\x{80}", "\x{c0}\x{af}", "\x{ed}\x{a0}\x{80}", )"
       R"("\x{f4}\x{90}\x{80}\x{80}"])"},
      // A cut sequence does not swallow the quote or control after it.
      {{"\xe2\"", "\xc2\n"}, R"(["\x{e2}\"", "\x{c2}\n"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_literal(c.items), c.literal);
}
