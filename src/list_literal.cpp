/*
 * Renders strings as one bracketed line, byte by byte, so multi-byte UTF-8 passes through
 * unchanged and unchecked.
 */
#include "list_literal.hpp"

#include <cstdio>

namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    // Unsigned, or bytes from 0x80 up could be negative and be taken for controls below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string list_literal(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += "]";
  return out;
}
