// Reads a desktop entry's Exec value back the way a launcher must, written from the format's
// rules and independent of our writer: the string escapes first, then the quoting of arguments,
// then the "%%" field code. Shared by the unit tests and the fuzz harness of the writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_exec_reader {

// The escapes of a value of type string; any other backslash sequence breaks the rule.
inline std::optional<std::string> unescape_string(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

inline bool is_reserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// "%%" is a literal percent; this reader knows no other field code (our entries carry none).
inline std::optional<std::string> expand_percent(std::string_view arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%') {
      out += arg[i];
      continue;
    }
    if (i + 1 == arg.size() || arg[i + 1] != '%') return std::nullopt;
    out += '%';
    ++i;
  }
  return out;
}

// The arguments of an Exec value as it stands in the file (after "Exec="), or nullopt when the
// value breaks a rule of the format.
inline std::optional<std::vector<std::string>> read_exec_arguments(std::string_view raw) {
  auto value = unescape_string(raw);
  if (!value) return std::nullopt;
  std::vector<std::string> args;
  const std::string& s = *value;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (s[i] == '"') {
      // A quoted argument: only ", `, $ and \ are escaped, each by one backslash.
      for (++i;; ++i) {
        if (i == s.size()) return std::nullopt;
        const char c = s[i];
        if (c == '"') break;
        if (c == '`' || c == '$') return std::nullopt;
        if (c == '\\') {
          if (++i == s.size()) return std::nullopt;
          const char e = s[i];
          if (e != '"' && e != '`' && e != '$' && e != '\\') return std::nullopt;
          arg += e;
        } else {
          arg += c;
        }
      }
      ++i;
      if (i < s.size() && s[i] != ' ') return std::nullopt;  // the quote must end the argument
    } else {
      for (; i < s.size() && s[i] != ' '; ++i) {
        if (is_reserved(s[i])) return std::nullopt;
        arg += s[i];
      }
    }
    auto expanded = expand_percent(arg);
    if (!expanded) return std::nullopt;
    args.push_back(std::move(*expanded));
  }
  return args;
}

}  // namespace desktop_exec_reader
