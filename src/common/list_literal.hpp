#pragma once

#include <string>
#include <vector>

// Writes texts as a list literal: ["a", "b \"q\""], each text quoted with backslash escapes. What
// could forge or reorder what a reader sees is escaped: C0 controls and DEL ("\n", "\t", "\r",
// "\0", else "\u{1b}"), C1 controls, the line and paragraph separators and the bidirectional
// controls ("\u{202e}"), and bytes that are not UTF-8 ("\x{ff}").
std::string list_literal(const std::vector<std::string>& items);
