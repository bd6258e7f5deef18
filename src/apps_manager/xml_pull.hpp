// A forgiving XML pull reader for application descriptors: one event at a time, fed in chunks,
// with nothing kept of events already read. It checks only what the descriptor rules need: an
// end tag must close the element that is open, and markup must end before the document does.
// Anything else a strict parser would refuse (undefined entities, a stray declaration, duplicate
// attributes, "--" in a comment, bytes that are not UTF-8, content outside the root) is read on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace apps_manager::xml {

// Supplies the next piece of the document; an empty piece is the end, an error a read failure.
using ChunkSource = std::function<Result<std::string_view>()>;

struct Event {
  enum Kind {
    Start,      // <name ...>
    Empty,      // <name .../>
    End,        // </name>
    Text,       // a run of text, trimmed of XML white space; never empty
    Reference,  // &name; or &#...; as written, not expanded
    CData,      // <![CDATA[...]]>
    Other,      // comment, processing instruction, declaration, document type
    Eof,
    Failure,  // the document is malformed from here on, or could not be read
  } kind;
  std::string name;   // Start, Empty: the element's name as written
  std::string attrs;  // Start, Empty: the raw text after the name
  std::string text;   // Text; Failure: what went wrong
};

class PullReader {
 public:
  explicit PullReader(ChunkSource source) : source_(std::move(source)) {}

  // After Eof or Failure, every further call gives the same event again.
  Event next();

  // True when the failure came from the source rather than from the document.
  bool read_failed() const { return read_failed_; }

 private:
  bool fill();  // appends the next chunk; false at the end or on a read failure
  bool ensure(std::size_t count);
  std::optional<std::size_t> find(std::string_view needle, std::size_t from);
  Event markup();
  // The '>' that ends the markup from `from` on, outside quoted texts and, in a declaration
  // (`subset`), outside its internal subset in brackets; none when the document ends first.
  std::optional<std::size_t> closing_bracket(std::size_t from, bool subset);
  Event tag();
  Event fail(std::string why);

  ChunkSource source_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  bool read_failed_ = false;
  bool started_ = false;
  std::optional<Event> final_;
  std::vector<std::string> open_;
};

struct Attribute {
  std::string_view name;
  std::string_view raw_value;  // between the quotes, references not expanded
};

// The well-formed attributes of a start or empty tag, in order; malformed ones are skipped.
std::vector<Attribute> attributes(std::string_view raw);

// Expands the five predefined entities and numeric character references; an undefined entity, a
// bad reference or text that is not UTF-8 is an error.
Result<std::string> decode_value(std::string_view raw);

bool valid_utf8(std::string_view text);

}  // namespace apps_manager::xml
