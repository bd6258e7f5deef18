#include "apps_manager/descriptor.hpp"

#include <expat.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace apps_manager {
namespace {

namespace fs = std::filesystem;

// The document as a stream of pull events, gathered from the push parser. Text is split at every
// entity or character reference, which is an event of its own; a reading error ends the stream.
struct Event {
  enum Kind { Start, Empty, End, Text, Reference, CData, Other, Failure } kind;
  std::string name;                                        // Start, Empty
  std::vector<std::pair<std::string, std::string>> attrs;  // Start, Empty
  std::string text;                                        // Text
};

struct Collector {
  XML_Parser parser;
  std::string_view input;
  std::vector<Event> events;
  std::string text;  // the text run being gathered
  bool in_cdata = false;
  bool skip_end = false;  // the end that expat reports right after an empty-element tag

  std::string_view raw() const {
    const auto at = XML_GetCurrentByteIndex(parser);
    const int count = XML_GetCurrentByteCount(parser);
    if (at < 0 || count <= 0 || static_cast<std::size_t>(at) >= input.size()) return {};
    return input.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
  }

  // Text runs are trimmed of XML white space; a run of only white space is no event.
  void flush_text() {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const auto last = text.find_last_not_of(" \t\r\n");
      events.push_back({Event::Text, {}, {}, text.substr(first, last - first + 1)});
    }
    text.clear();
  }

  void push(Event::Kind kind) {
    flush_text();
    events.push_back({kind, {}, {}, {}});
  }
};

void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<Collector*>(data);
  c->flush_text();
  const bool empty = c->raw().ends_with("/>");
  Event e{empty ? Event::Empty : Event::Start, name, {}, {}};
  for (int i = 0; attrs[i] != nullptr; i += 2) e.attrs.emplace_back(attrs[i], attrs[i + 1]);
  c->events.push_back(std::move(e));
  c->skip_end = empty;
}

void on_end(void* data, const XML_Char*) {
  auto* c = static_cast<Collector*>(data);
  if (c->skip_end) {
    c->skip_end = false;
    return;
  }
  c->push(Event::End);
}

void on_characters(void* data, const XML_Char* s, int len) {
  auto* c = static_cast<Collector*>(data);
  if (c->in_cdata) return;
  // Predefined entities and character references arrive as character data; the raw input tells
  // them apart from text.
  if (c->raw().starts_with("&")) {
    c->push(Event::Reference);
    return;
  }
  c->text.append(s, static_cast<std::size_t>(len));
}

void on_default(void* data, const XML_Char*, int) {
  auto* c = static_cast<Collector*>(data);
  // With a default handler, references to other entities are reported here, unexpanded.
  if (c->raw().starts_with("&")) c->push(Event::Reference);
}

void on_cdata_start(void* data) {
  auto* c = static_cast<Collector*>(data);
  c->push(Event::CData);
  c->in_cdata = true;
}

void on_cdata_end(void* data) {
  static_cast<Collector*>(data)->in_cdata = false;
}

void on_other(void* data, const XML_Char*) {
  static_cast<Collector*>(data)->push(Event::Other);
}

void on_pi(void* data, const XML_Char*, const XML_Char*) {
  static_cast<Collector*>(data)->push(Event::Other);
}

std::vector<Event> read_events(std::string_view xml) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      XML_ParserFree);
  Collector c{parser.get(), xml, {}, {}, false, false};
  if (!parser) {
    c.events.push_back({Event::Failure, {}, {}, {}});
    return c.events;
  }
  XML_SetUserData(parser.get(), &c);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_characters);
  XML_SetDefaultHandler(parser.get(), on_default);
  XML_SetCdataSectionHandler(parser.get(), on_cdata_start, on_cdata_end);
  XML_SetCommentHandler(parser.get(), on_other);
  XML_SetProcessingInstructionHandler(parser.get(), on_pi);
  const auto status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  c.flush_text();
  if (status != XML_STATUS_OK) c.events.push_back({Event::Failure, {}, {}, {}});
  return c.events;
}

// Compared names drop a "{namespace}" and then any "prefix:".
std::string_view local_name(std::string_view name) {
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

std::optional<std::string> attribute_value(const Event& e, std::string_view wanted) {
  for (const auto& [name, value] : e.attrs) {
    if (local_name(name) == wanted) return value;
  }
  return std::nullopt;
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
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{std::strerror(errno)};
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return Error{"cannot read " + file.string()};
  return parse_value_from_xml_text(buffer.str(), probe);
}

Result<std::optional<std::string>> parse_value_from_xml_text(std::string_view xml,
                                                             const VersionProbe& probe) {
  const auto events = read_events(xml);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind == Event::Failure) return std::optional<std::string>();
    const bool element = e.kind == Event::Start || e.kind == Event::Empty;
    if (!element || local_name(e.name) != probe.key) continue;
    if (probe.attribute) {
      if (auto value = attribute_value(e, *probe.attribute)) return std::optional(*value);
      continue;
    }
    if (e.kind == Event::Empty) continue;
    if (i + 1 < events.size() && events[i + 1].kind == Event::Text) {
      return std::optional(events[i + 1].text);
    }
    return std::optional<std::string>();
  }
  return std::optional<std::string>();
}

std::string apply_post_process(std::string value, const std::optional<PostProcess>& rule) {
  if (!rule) return value;
  const std::string_view trimmed = trim_unicode_space(value);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    const auto dot = trimmed.find('.', start);
    const auto end = dot == std::string_view::npos ? trimmed.size() : dot;
    if (end > start) pieces.push_back(trimmed.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.empty()) return {};
  if (pieces.size() == 1) return std::string(pieces[0]);
  return std::string(pieces[0]) + std::string(pieces[1]);
}

}  // namespace apps_manager
