// Reading a large XML part of a zipped spreadsheet (a sheet, the shared strings, an OpenDocument
// content part) as a stream of events while it inflates, never as a whole-document tree: memory
// stays in proportion to the largest single element and text, not to the part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/zip.h"

namespace odk::parse {

struct XmlAttribute {
  std::string name;   // as written, with its prefix
  std::string value;  // references replaced, white-space characters turned into spaces
};

// What a stream reports, in document order. Names are as written, with their prefixes. An empty
// element gives start() and end(). text() gives the whole of one text node (references replaced,
// line ends as line feeds) or one CDATA section; a text node of white space only is given only when
// it is its element's only content. Returning an error ends the stream with that error.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual Status start(std::string_view name, const std::vector<XmlAttribute>& attributes) = 0;
  virtual Status end(std::string_view name) = 0;
  virtual Status text(std::string_view text) = 0;
  // Checked after every event: true stops the stream early, as a success.
  virtual bool done() const { return false; }
};

// The value of the attribute with that name as written, or null.
const std::string* find_attribute(const std::vector<XmlAttribute>& attributes,
                                  std::string_view name);

// Streams the entry (at most kMaxPartBytes) through `events`. Fails with an Invalid error naming
// the part when it is not well-formed XML, or with the ZIP reader's or the handler's error.
Status stream_xml_part(const zip::Reader& zip, const std::string& name, XmlEvents& events);

// The same over bytes in memory, fed in pieces of `piece` bytes; `name` only names the part in
// errors.
Status stream_xml(std::string_view bytes, const std::string& name, XmlEvents& events,
                  size_t piece = SIZE_MAX);

}  // namespace odk::parse
