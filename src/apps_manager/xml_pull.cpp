/*
 * Reads XML from a chunked source and hands it out one event at a time, then offers helpers that
 * split a tag's raw attributes and expand their values. The reader appends chunks to one buffer
 * and moves a position through it; markup is told apart by its first characters, and text and
 * references are cut where the next markup or reference begins. A stack of open element names is
 * used to check end tags. The first Failure or Eof is stored and repeated from then on. Attributes
 * are not parsed while reading, so a caller pays for them only when it asks.
 */
#include "apps_manager/xml_pull.hpp"

#include <algorithm>
#include <cstdint>

namespace apps_manager::xml {
namespace {

// Consumed input is dropped once this much of it has piled up at the front of the buffer.
constexpr std::size_t COMPACT_AT = 64 * 1024;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Expects a code point that code_point has accepted. The size picks one to four bytes, with six
// bits in each continuation byte: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<std::uint32_t> code_point(std::string_view ref) {
  const bool hex = ref.starts_with("x");
  if (hex) ref.remove_prefix(1);
  // Eight digits at most keep cp inside 32 bits, even for xFFFFFFFF, so the range check below sees
  // the true value.
  if (ref.empty() || ref.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : ref) {
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    cp = cp * (hex ? 16 : 10) + d;
  }
  // Zero, values past the Unicode range and surrogates are no characters, so a reference to them
  // is refused.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

}  // namespace

// Appending may move the buffer, so a string_view into buf_ must not be kept across this call.
// Offsets stay right, because nothing is removed from the front here.
bool PullReader::fill() {
  if (at_end_) return false;
  auto chunk = source_();
  if (!chunk) {
    read_failed_ = true;
    // Marks the end as well, so the source is not asked again after an error.
    at_end_ = true;
    return false;
  }
  if (chunk->empty()) {
    at_end_ = true;
    return false;
  }
  buf_.append(chunk->data(), chunk->size());
  return true;
}

bool PullReader::ensure(std::size_t count) {
  while (buf_.size() - pos_ < count) {
    if (!fill()) return false;
  }
  return true;
}

// After a miss the search resumes just before the old end: for "-->" with 100 bytes buffered it
// goes on at 98, so a terminator split between chunks is still found.
std::optional<std::size_t> PullReader::find(std::string_view needle, std::size_t from) {
  for (;;) {
    const auto at = buf_.find(needle, from);
    if (at != std::string::npos) return at;
    // Only the last few bytes can begin a match that the next chunk completes.
    if (buf_.size() >= needle.size()) from = std::max(from, buf_.size() - needle.size() + 1);
    if (!fill()) return std::nullopt;
  }
}

Event PullReader::fail(std::string why) {
  // A read failure replaces the given reason, since markup cut short by it says nothing about the
  // document.
  final_ = Event{Event::Failure, {}, {}, read_failed_ ? "the document could not be read" : why};
  return *final_;
}

Event PullReader::next() {
  if (final_) return *final_;
  // Compaction happens only here, between events, when no offset into the buffer is held. Inside
  // an event it would shift the positions in use.
  if (pos_ >= COMPACT_AT) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  if (!started_) {
    started_ = true;
    // The result may be ignored: a document shorter than three bytes simply does not match the
    // byte order mark.
    ensure(3);
    if (buf_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) pos_ += 3;
  }
  for (;;) {
    if (!ensure(1)) {
      if (read_failed_) return fail({});
      final_ = Event{Event::Eof, {}, {}, {}};
      return *final_;
    }
    const char c = buf_[pos_];
    if (c == '<') return markup();
    if (c == '&') {
      // A reference runs to its ";"; one left open ends where the text around it would.
      std::size_t end = pos_ + 1;
      for (;;) {
        while (end < buf_.size() && buf_[end] != ';' && buf_[end] != '<' && buf_[end] != '&' &&
               !is_space(buf_[end])) {
          ++end;
        }
        if (end < buf_.size() || !fill()) break;
      }
      // The ";" belongs to the reference: "&amp;" is reported whole, while the "&" in "a & b"
      // comes out alone.
      if (end < buf_.size() && buf_[end] == ';') ++end;
      Event e{Event::Reference, {}, {}, buf_.substr(pos_, end - pos_)};
      pos_ = end;
      return e;
    }
    std::size_t end = pos_;
    for (;;) {
      end = buf_.find_first_of("<&", end);
      if (end != std::string::npos) break;
      // Continues from the old end after a fill, so bytes already searched are not scanned again.
      end = buf_.size();
      if (!fill()) break;
    }
    const std::string_view run = trim(std::string_view(buf_).substr(pos_, end - pos_));
    pos_ = end;
    // A run of nothing but white space gives no event, and the loop goes on with what follows.
    if (!run.empty()) return Event{Event::Text, {}, {}, std::string(run)};
  }
}

Event PullReader::markup() {
  // Nine bytes cover the longest opener, "<![CDATA[". Near the end of the document head may be
  // shorter, and the prefix tests then just fail.
  ensure(9);
  const std::string_view head = std::string_view(buf_).substr(pos_, 9);
  if (head.starts_with("</")) {
    const auto close = find(">", pos_ + 2);
    if (!close) return fail("unexpected end of document in an end tag");
    const std::string name(trim(std::string_view(buf_).substr(pos_ + 2, *close - pos_ - 2)));
    pos_ = *close + 1;
    // Compared with the innermost open name only, so "<a><b></a>" fails at "</a>".
    if (open_.empty() || open_.back() != name) {
      return fail("end tag </" + name + "> does not close <" +
                  (open_.empty() ? std::string() : open_.back()) + ">");
    }
    open_.pop_back();
    return Event{Event::End, {}, {}, {}};
  }
  // The search starts behind the opener, so "<!-->" cannot end itself with its own dashes. The
  // "<!--" and "<![CDATA[" tests have to come before the plain "<!", which would match them too.
  auto skip_to = [this](std::string_view terminator, std::size_t from, Event::Kind kind) {
    const auto close = find(terminator, from);
    if (!close) return fail("unexpected end of document in markup");
    pos_ = *close + terminator.size();
    return Event{kind, {}, {}, {}};
  };
  if (head.starts_with("<?")) return skip_to("?>", pos_ + 2, Event::Other);
  if (head.starts_with("<!--")) return skip_to("-->", pos_ + 4, Event::Other);
  if (head.starts_with("<![CDATA[")) return skip_to("]]>", pos_ + 9, Event::CData);
  if (head.starts_with("<!")) {
    // A document type may hold an internal subset in brackets, with quoted texts in it.
    const auto close = closing_bracket(pos_ + 2, true);
    if (!close) return fail("unexpected end of document in a declaration");
    pos_ = *close + 1;
    return Event{Event::Other, {}, {}, {}};
  }
  return tag();
}

std::optional<std::size_t> PullReader::closing_bracket(std::size_t from, bool subset) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = from;; ++i) {
    if (i >= buf_.size() && !fill()) return std::nullopt;
    const char c = buf_[i];
    // Inside quotes only the same quote character counts, so the ">" in <a b="1>2"> does not end
    // the tag.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (subset && c == '[') {
      ++depth;
    } else if (subset && c == ']') {
      // Held at zero so that a stray "]" cannot keep the closing ">" from being seen.
      depth = std::max(0, depth - 1);
    } else if (c == '>' && depth == 0) {
      return i;
    }
  }
}

Event PullReader::tag() {
  const auto close = closing_bracket(pos_ + 1, false);
  if (!close) return fail("unexpected end of document in a tag");
  const std::size_t i = *close;
  std::string_view inner = std::string_view(buf_).substr(pos_ + 1, i - pos_ - 1);
  pos_ = i + 1;
  // For <item id="1"/> the slash is removed, the name is "item" and the raw attributes are '
  // id="1"'. An empty element is not put on the open stack, as no end tag will follow it.
  const bool empty = inner.ends_with('/');
  if (empty) inner.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < inner.size() && !is_space(inner[name_end]) && inner[name_end] != '/') {
    ++name_end;
  }
  Event e{empty ? Event::Empty : Event::Start,
          std::string(inner.substr(0, name_end)),
          std::string(inner.substr(name_end)),
          {}};
  if (!empty) open_.push_back(e.name);
  return e;
}

// The results are views into raw, so the caller must keep that text alive while using them.
std::vector<Attribute> attributes(std::string_view raw) {
  std::vector<Attribute> out;
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < raw.size() && is_space(raw[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= raw.size()) break;
    const std::size_t name_start = i;
    while (i < raw.size() && !is_space(raw[i]) && raw[i] != '=') ++i;
    const std::string_view name = raw.substr(name_start, i - name_start);
    skip_space();
    if (name.empty() || i >= raw.size() || raw[i] != '=') {
      // Without this step a lone "=" would leave i in place and the loop would never end.
      if (i == name_start) ++i;  // a lone "=": step over it
      continue;
    }
    ++i;
    skip_space();
    if (i >= raw.size() || (raw[i] != '"' && raw[i] != '\'')) {
      while (i < raw.size() && !is_space(raw[i])) ++i;  // an unquoted value: malformed
      continue;
    }
    const char quote = raw[i++];
    const auto close = raw.find(quote, i);
    // An unclosed quote ends the scan; attributes found before it are still returned.
    if (close == std::string_view::npos) break;
    out.push_back({name, raw.substr(i, close - i)});
    i = close + 1;
  }
  return out;
}

// One pass only, so expanded text is not read again: "&amp;lt;" gives "&lt;" and not "<". "&#x41;"
// gives "A", from 4 * 16 + 1 = 65.
Result<std::string> decode_value(std::string_view raw) {
  if (!valid_utf8(raw)) return Error{"the value is not valid UTF-8"};
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const auto semi = raw.find(';', i);
    if (semi == std::string_view::npos) return Error{"unterminated reference"};
    const std::string_view ref = raw.substr(i + 1, semi - i - 1);
    if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "amp")
      out += '&';
    else if (ref == "apos")
      out += '\'';
    else if (ref == "quot")
      out += '"';
    else if (ref.starts_with("#")) {
      const auto cp = code_point(ref.substr(1));
      if (!cp) return Error{"invalid character reference &" + std::string(ref) + ";"};
      append_utf8(out, *cp);
    } else {
      return Error{"undefined entity &" + std::string(ref) + ";"};
    }
    i = semi + 1;
  }
  return out;
}

// The lead byte sets the length and the smallest value that needs it. That minimum catches
// overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and is refused. Surrogates such as ED A0
// 80 (0xD800) are refused too, and an empty text is valid.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end does not
    // run past the text.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace apps_manager::xml
