/*
 * Decides whether a URL may go to the desktop and in what form. url_to_open reads the scheme and
 * branches on it: mail and telephone links are decoded, filtered and built anew, so only
 * recognised parts reach the result, while web links are parsed and matched against the host list.
 * Other schemes, and text without one, end in an error. The helpers above it keep no state.
 */
#include "shell/opener_url.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "shell/url_scope.hpp"

namespace shell {
namespace {

// Decodes each %XX once and gives nothing when an escape is cut short or not hexadecimal. A plus
// sign stays a plus sign and is not read as a space.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    const auto hex = [](char c) {
      // Setting bit 0x20 folds upper-case letters to lower case, so both cases give the same
      // value: in "%4A", A becomes 10 and the byte is 4 * 16 + 10 = 74, the letter J.
      return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    };
    out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
    i += 2;
  }
  return out;
}

// Works byte by byte, so a UTF-8 character becomes several escapes. Characters in also_keep pass
// unescaped besides the letters, digits and - . _ ~ that stay as they are.
std::string percent_encode(std::string_view s, std::string_view also_keep = {}) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' ||
        also_keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += HEX[u >> 4];
      out += HEX[u & 0xF];
    }
  }
  return out;
}

// Empty pieces are kept: "a,,b" gives three and an empty text gives one. The pieces are views into
// the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// A plain address: the characters RFC 5322 allows in an unquoted local part, one "@", and a
// domain of labels (UTF-8 allowed for international names). Quoted local parts, comments and
// anything that could read as another header field are refused.
bool plain_address(std::string_view a) {
  const auto at = a.find('@');
  // Refuses an empty local part, a missing "@", an empty domain and a second "@".
  if (at == 0 || at == std::string_view::npos || at + 1 == a.size() ||
      a.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  constexpr std::string_view LOCAL_EXTRA = ".!#$%&'*+/=?^_`{|}~-";
  const bool local_ok = std::all_of(a.begin(), a.begin() + at, [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           LOCAL_EXTRA.find(c) != std::string_view::npos;
  });
  const bool domain_ok = std::all_of(a.begin() + at + 1, a.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '.' || u >= 0x80;
  });
  return local_ok && domain_ok;
}

// Control characters dropped; line breaks kept only where a mail body may hold them.
std::string printable(std::string_view s, bool keep_line_breaks) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((c == '\r' || c == '\n') && keep_line_breaks) {
      out += c;
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\t') {
      out += c;
    }
  }
  return out;
}

Result<std::string> mailto(std::string_view rest) {
  // The fragment is cut off first, so a "?" or "&" inside it is not read as part of the query.
  rest = rest.substr(0, rest.find('#'));
  const auto q = rest.find('?');
  std::string out = "mailto:";
  bool first = true;
  // Split before decoding, so an escaped comma stays inside its recipient, where plain_address
  // refuses it. One bad or empty recipient fails the whole link, including a link with no
  // recipient at all.
  for (const auto part : split(rest.substr(0, q), ',')) {
    auto address = percent_decode(part);
    if (!address || !plain_address(*address)) return Error{"not a mail address"};
    if (!first) out += ',';
    out += percent_encode(*address, "@+");
    first = false;
  }
  std::optional<std::string> subject, body;
  if (q != std::string_view::npos) {
    for (const auto field : split(rest.substr(q + 1), '&')) {
      const auto eq = field.find('=');
      auto name = percent_decode(field.substr(0, eq));
      auto value = percent_decode(eq == std::string_view::npos ? "" : field.substr(eq + 1));
      if (!name || !value) return Error{"malformed mailto query"};
      std::transform(name->begin(), name->end(), name->begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (*name == "subject" && !subject) subject = printable(*value, false);
      if (*name == "body" && !body) body = printable(*value, true);
    }
  }
  char sep = '?';
  // The separator turns from "?" to "&" once a field is written, so a body without a subject still
  // starts the query.
  for (const auto& [name, value] : {std::pair{"subject", &subject}, std::pair{"body", &body}}) {
    if (!*value) continue;
    out += sep;
    out += name;
    out += '=';
    out += percent_encode(**value);
    sep = '&';
  }
  return out;
}

Result<std::string> tel(std::string_view rest) {
  // Parameters, query and fragment are cut before decoding, so their digits cannot join the
  // number: "+1 (555) 01;ext=2" gives "tel:+155501".
  auto number = percent_decode(rest.substr(0, rest.find_first_of(";?#")));
  if (!number) return Error{"malformed telephone number"};
  std::string out = "tel:";
  for (const char c : *number) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+') out += c;
  }
  // Four characters is the bare "tel:" prefix, meaning nothing was kept.
  if (out.size() == 4) return Error{"no telephone number"};
  return out;
}

std::string lower_case(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// Requires a letter first and then letters, digits, "+", "-" or "." up to the first colon, so
// "1a:b" and "/a:b" have no scheme.
std::string url_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

Result<std::string> url_to_open(std::string_view url, std::span<const std::string> link_hosts) {
  const std::string scheme = url_scheme(url);
  // The min keeps substr within range for an empty url, where skipping one character for the colon
  // would throw.
  const std::string_view rest = url.substr(std::min(url.size(), scheme.size() + 1));
  if (scheme == "mailto") return mailto(rest);
  if (scheme == "tel") return tel(rest);
  if (scheme != "http" && scheme != "https")
    return Error{"not allowed to open url " + std::string(url)};
  const auto parsed = parse_url(url);
  if (!parsed) return Error{"not allowed to open url " + std::string(url)};
  // The page links only to its own sites; anything else would carry data out past its policy.
  const auto own = std::find_if(link_hosts.begin(), link_hosts.end(), [&](const std::string& h) {
    // The whole host must match, so an entry for a parent domain does not admit its subdomains.
    return lower_case(h) == parsed->host;
  });
  if (own == link_hosts.end()) {
    return Error{"not allowed to open url " + std::string(url) + ": " + parsed->host +
                 " is not one of the interface's own sites"};
  }
  return std::string(url);
}

}  // namespace shell
