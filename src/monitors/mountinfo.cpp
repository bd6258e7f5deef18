/*
 * Reads mount points out of the kernel's mountinfo text and picks the one a path lies on.
 * parse_mountinfo gives the mount points as raw bytes with their escapes undone, in the order of
 * the lines; choose_mount takes such a list and returns an index into it. Paths are compared by
 * whole components and not by characters. utf8_lossy turns bytes into valid UTF-8 and also
 * supplies the length by which choose_mount ranks its matches.
 */
#include "monitors/mountinfo.hpp"

#include <algorithm>

namespace monitors {
namespace {

bool octal(char c) {
  return c >= '0' && c <= '7';
}

// The kernel writes a space in a path as \040: 0 * 64 + 4 * 8 + 0 is 32. A value over 255, such as
// \777, or a backslash without three octal digits after it stays as it is.
std::string decode_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (v <= 0xff) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Path components, ignoring empty and "." ones, as a path comparison by components does.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return parts;
}

// /mnt/data covers /mnt/data/x but not /mnt/database. The root has no components, so it covers
// every absolute path; an absolute and a relative path never match.
bool component_prefix(std::string_view prefix, std::string_view path) {
  const bool prefix_abs = prefix.starts_with('/');
  if (prefix_abs != path.starts_with('/')) return false;
  const auto a = components(prefix), b = components(path);
  if (a.size() > b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0 when none starts there; `maximal`
// is the length of the longest prefix that could still have become valid (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& maximal) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  maximal = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the second byte only, narrowed after four lead bytes: e0 and f0 to refuse overlong
  // forms, ed to refuse surrogates, f4 to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
    if (b < l || b > h) return 0;
    // For the bytes e2 82 41 this reaches 2 before 41 fails, so utf8_lossy writes one replacement
    // character for the first two bytes and then reads the 41 as a letter.
    maximal = k + 1;
  }
  return need + 1;
}

}  // namespace

std::vector<std::string> parse_mountinfo(std::string_view text) {
  std::vector<std::string> mounts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // id parent major:minor root mount-point options ... - fstype source super-options
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < 5) {
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t stop = std::min(line.find(' ', i), line.size());
      if (stop > i) fields.push_back(line.substr(i, stop - i));
      i = stop;
    }
    // A line that is cut short or lacks the separator is skipped, without failing the rest.
    if (fields.size() < 5 || line.find(" - ") == std::string_view::npos) continue;
    mounts.push_back(decode_escapes(fields[4]));
  }
  return mounts;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t maximal = 1;
    const std::size_t n = utf8_sequence(bytes, i, maximal);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximal;
    }
  }
  return out;
}

std::optional<std::size_t> choose_mount(const std::vector<std::string>& mount_points,
                                        std::string_view path) {
  std::optional<std::size_t> best;
  std::size_t best_len = 0;
  for (std::size_t i = 0; i < mount_points.size(); ++i) {
    if (!component_prefix(mount_points[i], path)) continue;
    const std::size_t len = utf8_lossy(mount_points[i]).size();
    // The longest match is the innermost mount: for /home/x, /home wins over /. On equal length
    // the earlier entry stays, and without a match the result is empty.
    if (!best || len > best_len) {
      best = i;
      best_len = len;
    }
  }
  return best;
}

}  // namespace monitors
