/*
 * Finds an installed application on disk and pulls one value out of its XML descriptor.
 * `probe_installed_value` picks the probe for a key, derives the descriptor's path from the
 * install path, and passes the value found through the probe's rule. The file and in-memory
 * parsers are thin sources of pieces for one streaming parser, which stops at the first answer, so
 * a large descriptor is not read to its end. The parsers keep errors apart from "no value"; the
 * probing function turns both into none.
 */
#include "apps_manager/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apps_manager/xml_pull.hpp"

namespace apps_manager {
namespace {

namespace fs = std::filesystem;

// Descriptors are read in pieces of this size; reading stops once the value is found.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// Compared names drop a "{namespace}" and then any "prefix:".
std::string_view local_name(std::string_view name) {
  // For example "{urn:x}a:versionLabel" becomes "a:versionLabel" here and "versionLabel" below.
  // The braces must go first, since a namespace usually holds colons itself.
  if (name.starts_with("{")) {
    if (const auto close = name.find('}'); close != std::string_view::npos) {
      name.remove_prefix(close + 1);
    }
  }
  if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  return name;
}

bool is_white(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim_unicode_space(std::string_view s) {
  // ASCII white space plus the multi-byte spaces a label could plausibly carry.
  static constexpr std::string_view WIDE[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
                                              "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                              "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
                                              "\u202f", "\u205f", "\u3000", "\u0085"};
  // Repeats until a pass removes nothing, because ASCII and multi-byte spaces may alternate at
  // either end.
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (is_white(static_cast<unsigned char>(s.front()))) {
      s.remove_prefix(1);
      changed = true;
    } else if (is_white(static_cast<unsigned char>(s.back()))) {
      s.remove_suffix(1);
      changed = true;
    }
    for (auto w : WIDE) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        changed = true;
      }
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        changed = true;
      }
    }
  }
  return s;
}

}  // namespace

// The order of `linux_paths` is the order of preference. A dangling link fails `stat`, so the next
// candidate is tried.
std::optional<fs::path> detect_install_path(const ManagedApp& app) {
  for (const auto& candidate : app.linux_paths) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return fs::path(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> probe_installed_value(const ManagedApp& app,
                                                 const fs::path& install_path,
                                                 std::string_view key) {
  const VersionProbe* probe = nullptr;
  for (const auto& p : app.version_probes) {
    if (p.key == key) {
      probe = &p;
      break;
    }
  }
  if (probe == nullptr) return std::nullopt;
  // The descriptor lies relative to the installation's directory. An install path naming a file
  // gives its parent: /opt/vornpos/VORNPOS leads to /opt/vornpos/META-INF/AIR/application.xml. A
  // path that is a directory is used as it stands.
  fs::path base = install_path;
  std::error_code ec;
  if (fs::is_regular_file(install_path, ec)) {
    if (!install_path.has_parent_path()) return std::nullopt;
    base = install_path.parent_path();
  }
  const fs::path file = base / probe->relative_path;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto value = parse_value_from_xml(file, *probe);
  if (!value || !*value) return std::nullopt;
  return apply_post_process(std::move(**value), probe->post_process);
}

Result<std::optional<std::string>> parse_value_from_xml(const fs::path& file,
                                                        const VersionProbe& probe) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{std::strerror(errno)};
  std::vector<char> chunk(READ_CHUNK);
  // The view returned points into `chunk`, so the next read overwrites it. At the end of the file
  // `read` gives 0 and the view is empty.
  auto read_chunk = [&]() -> Result<std::string_view> {
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n >= 0) return std::string_view(chunk.data(), static_cast<std::size_t>(n));
      if (errno != EINTR) return Error{std::strerror(errno)};
    }
  };
  auto value = parse_value_from_xml_chunks(read_chunk, probe);
  ::close(fd);
  return value;
}

Result<std::optional<std::string>> parse_value_from_xml_text(std::string_view xml,
                                                             const VersionProbe& probe) {
  // The whole document is the first piece; every later call gives an empty one, as the file source
  // does at its end.
  bool given = false;
  return parse_value_from_xml_chunks(
      [&]() -> Result<std::string_view> {
        if (given) return std::string_view();
        given = true;
        return xml;
      },
      probe);
}

Result<std::optional<std::string>> parse_value_from_xml_chunks(const xml::ChunkSource& source,
                                                               const VersionProbe& probe) {
  using xml::Event;
  const auto none = std::optional<std::string>();
  xml::PullReader reader(source);
  for (;;) {
    const Event e = reader.next();
    if (e.kind == Event::Failure) {
      // A read failure is an error; a document that breaks before the value just has none.
      if (reader.read_failed()) return Error{e.text};
      return none;
    }
    if (e.kind == Event::Eof) return none;
    const bool element = e.kind == Event::Start || e.kind == Event::Empty;
    if (!element || local_name(e.name) != probe.key) continue;
    if (probe.attribute) {
      for (const auto& attr : xml::attributes(e.attrs)) {
        if (local_name(attr.name) != *probe.attribute) continue;
        auto value = xml::decode_value(attr.raw_value);
        if (!value) return Error{value.error()};
        return std::optional(std::move(*value));
      }
      // An element lacking the attribute does not end the search, as a later one of the same name
      // may carry it.
      continue;
    }
    // A self-closing element has no text and is passed over, whereas an opened one settles the
    // result with its next event.
    if (e.kind == Event::Empty) continue;
    // Exactly one more event decides: text is the value, anything else means none.
    const Event after = reader.next();
    if (after.kind == Event::Failure && reader.read_failed()) return Error{after.text};
    if (after.kind != Event::Text) return none;
    if (!xml::valid_utf8(after.text)) return Error{"the value is not valid UTF-8"};
    return std::optional(after.text);
  }
}

// Joins the first two non-empty pieces between dots, without a dot: " 2.5.1 " gives "25", "7"
// stays "7", and "." gives an empty string. Without a rule the value comes back untouched, not
// even trimmed.
std::string apply_post_process(std::string value, const std::optional<PostProcess>& rule) {
  if (!rule) return value;
  const std::string_view trimmed = trim_unicode_space(value);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    const auto dot = trimmed.find('.', start);
    const auto end = dot == std::string_view::npos ? trimmed.size() : dot;
    // Empty pieces are dropped, so "2..5" also gives "25", and a leading or trailing dot has no
    // effect.
    if (end > start) pieces.push_back(trimmed.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.empty()) return {};
  if (pieces.size() == 1) return std::string(pieces[0]);
  return std::string(pieces[0]) + std::string(pieces[1]);
}

}  // namespace apps_manager
