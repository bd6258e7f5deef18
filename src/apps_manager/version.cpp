/*
 * Parses version texts and orders them, in a lenient form for dotted numbers of any length and in
 * a strict one for semantic versions. Both forms cut off build metadata first, then the
 * pre-release, and split what is left at the dots. The numbers decide first, and only when they
 * tie do both forms share the same pre-release comparison. The parsed parts are views into the
 * caller's text, so they are valid only while that text lives. A text that does not parse yields
 * no order at all.
 */
#include "apps_manager/version.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace apps_manager {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only, which component checks beforehand. The test runs before the multiplication,
// so v cannot wrap: 18446744073709551615 is accepted, while a last digit of 6 gives nothing.
std::optional<std::uint64_t> to_u64(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers rely on this to reject doubled, leading or trailing dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct SemVer {
  std::uint64_t major, minor, patch;
  std::vector<std::string_view> pre, build;
};

std::optional<std::uint64_t> component(std::string_view s) {
  // "0" passes but "01" does not, and neither does a number beyond 64 bits.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  return to_u64(s);
}

std::optional<SemVer> semver(std::string_view s) {
  std::string_view build, pre;
  // The "+" has to be cut before the "-" is looked for, because build metadata may contain
  // hyphens: "1.0.0+a-b" has no pre-release.
  if (const auto plus = s.find('+'); plus != std::string_view::npos) {
    build = s.substr(plus + 1);
    s = s.substr(0, plus);
    if (build.empty()) return std::nullopt;
  }
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  const auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  const auto ma = component(core[0]), mi = component(core[1]), pa = component(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  SemVer v{*ma, *mi, *pa, {}, {}};
  if (!pre.empty()) {
    v.pre = split(pre, '.');
    for (auto id : v.pre) {
      // Numeric pre-release identifiers carry no leading zeros; their length is not limited.
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id.front() == '0')) {
        return std::nullopt;
      }
    }
  }
  if (!build.empty()) {
    v.build = split(build, '.');
    for (auto id : v.build) {
      if (!identifier_chars(id)) return std::nullopt;
    }
  }
  return v;
}

int compare_u64(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Dot-separated identifiers left to right: numeric ones by `numeric`, numeric before
// alphanumeric, alphanumeric ones in ASCII order; then the longer list is greater.
template <class NumericCompare>
int compare_identifiers(const std::vector<std::string_view>& a,
                        const std::vector<std::string_view>& b, NumericCompare numeric) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    int c = 0;
    if (na && nb)
      c = numeric(a[i], b[i]);
    else if (na != nb)
      c = na ? -1 : 1;
    else
      c = compare_text(a[i], b[i]);
    if (c != 0) return c;
  }
  // Reached when the shared identifiers tie, so "alpha" comes before "alpha.1".
  return compare_u64(a.size(), b.size());
}

int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // A version without a pre-release is greater than one with.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  // Without leading zeros, the longer number is the larger; equal lengths compare digit by digit.
  return compare_identifiers(a, b, [](std::string_view x, std::string_view y) {
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return compare_text(x, y);
  });
}

// Digit runs by value, whatever their leading zeros and length.
int compare_number_text(std::string_view a, std::string_view b) {
  // Stops at the last character, so "000" becomes "0" and not an empty text. With zeros gone,
  // length decides first: "007" is below "10" because one digit is fewer than two.
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  const auto sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  return compare_text(sa, sb);
}

struct Dotted {
  std::vector<std::string_view> numbers, pre;
};

// More lenient than semver: any count of numbers, leading zeros allowed, and digits kept as text
// so that no length overflows. "1.02-rc.1+7" gives the numbers 1 and 02 and the pre-release parts
// rc and 1; the build part is checked, then dropped. An empty text fails, as its only part has no
// digits.
std::optional<Dotted> dotted(std::string_view s) {
  if (const auto plus = s.find('+'); plus == 0) {
    // "+5": a plain number written with its sign.
    s.remove_prefix(1);
    // Only digits may follow a leading sign, so "+", "+1.2" and "+5-rc" are all refused.
    if (!all_digits(s)) return std::nullopt;
    return Dotted{{s}, {}};
  } else if (plus != std::string_view::npos) {
    const auto build = s.substr(plus + 1);
    s = s.substr(0, plus);
    if (build.empty()) return std::nullopt;
    for (auto id : split(build, '.')) {
      if (!identifier_chars(id)) return std::nullopt;
    }
  }
  Dotted v;
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    const auto pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) return std::nullopt;
    v.pre = split(pre, '.');
    for (auto id : v.pre) {
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id.front() == '0')) {
        return std::nullopt;
      }
    }
  }
  v.numbers = split(s, '.');
  for (auto n : v.numbers) {
    if (!all_digits(n)) return std::nullopt;
  }
  return v;
}

}  // namespace

bool is_newer(std::string_view latest, std::string_view installed) {
  const auto order = compare_versions(latest, installed);
  // No order counts as not newer, so an unreadable version cannot announce an update.
  return order && *order > 0;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = dotted(a), vb = dotted(b);
  if (!va || !vb) return std::nullopt;
  const std::size_t n = std::max(va->numbers.size(), vb->numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The shorter list is padded with zeros: "1.2" equals "1.2.0" but is older than "1.2.1".
    const std::string_view x = i < va->numbers.size() ? va->numbers[i] : "0";
    const std::string_view y = i < vb->numbers.size() ? vb->numbers[i] : "0";
    if (const int c = compare_number_text(x, y); c != 0) return c;
  }
  return compare_pre(va->pre, vb->pre);
}

std::optional<int> semver_precedence(std::string_view a, std::string_view b) {
  // Stricter than compare_versions: "1.2" or a component beyond 64 bits gives nothing here, though
  // both can be ordered there.
  const auto va = semver(a), vb = semver(b);
  if (!va || !vb) return std::nullopt;
  if (int c = compare_u64(va->major, vb->major); c != 0) return c;
  if (int c = compare_u64(va->minor, vb->minor); c != 0) return c;
  if (int c = compare_u64(va->patch, vb->patch); c != 0) return c;
  return compare_pre(va->pre, vb->pre);
}

}  // namespace apps_manager
