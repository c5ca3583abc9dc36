// The streaming XML reader: the events of a document, the same whatever pieces it arrives in, and
// its refusals of documents that are not well-formed.
#include "parse/xml_stream.h"

#include <gtest/gtest.h>

namespace odk::parse {
namespace {

// Writes every event as one line: "<name a=v>", "</name>" or "'text'".
class Recorder final : public XmlEvents {
 public:
  // Each event appends one line to log, in the order the stream reports the events.
  std::string log;
  Status start(std::string_view name, const std::vector<XmlAttribute>& attributes) override {
    log += "<" + std::string(name);
    for (const auto& a : attributes) log += " " + a.name + "=" + a.value;
    log += ">\n";
    return {};
  }
  Status end(std::string_view name) override {
    log += "</" + std::string(name) + ">\n";
    return {};
  }
  Status text(std::string_view text) override {
    log += "'" + std::string(text) + "'\n";
    return {};
  }
};

// Feeds xml to stream_xml in pieces of piece bytes, with SIZE_MAX meaning all at once, and returns
// the event log or the error behind an "error: " prefix.
std::string events_or_error(std::string_view xml, size_t piece) {
  Recorder recorder;
  const Status status = stream_xml(xml, "part.xml", recorder, piece);
  return status.ok() ? recorder.log : "error: " + status.error().display();
}

TEST(XmlStream, EventsAreTheSameInPiecesOfAnySize) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\r\n<!DOCTYPE x [<!ENTITY e \"no\">]><!-- head -->"
      "<x:root a=\"1 &amp; 2\" b='q\"&#x41;&#66;' c=\"t\tn\r\nx\">"
      "<t> </t><t>a &lt;&gt;&quot;&apos; &e; &#0; &amp b</t>"
      "<p>\n  <s/>\n  <u v=\"&gt;\"/>x<!-- c -->y<?pi data?></p>"
      "<d><![CDATA[<raw> & ]]></d><e>line\r\nend\rcr</e>\n</x:root>\n";
  // The declaration, DOCTYPE, comments and processing instruction give no events. The declared
  // entity is not expanded, so &e;, &#0; and &amp without its semicolon stay as written. In
  // attributes, the tab and the CRLF each become one space; in text, CRLF and a lone CR become
  // newlines. CDATA is taken raw. Text split by a comment arrives as one event, 'xy'. The lone
  // space in t is reported, but the line breaks and indents between p's children are not.
  const std::string expected =
      "<x:root a=1 & 2 b=q\"AB c=t n x>\n"
      "<t>\n' '\n</t>\n"
      "<t>\n'a <>\"' &e; &#0; &amp b'\n</t>\n"
      "<p>\n<s>\n</s>\n<u v=>>\n</u>\n'xy'\n</p>\n"
      "<d>\n'<raw> & '\n</d>\n"
      "<e>\n'line\nend\ncr'\n</e>\n"
      "</x:root>\n";
  EXPECT_EQ(events_or_error(xml, SIZE_MAX), expected);
  // Every split point from 1 byte up is tried, so each entity, tag and CRLF gets cut somewhere.
  for (size_t piece = 1; piece < xml.size(); ++piece) {
    SCOPED_TRACE(piece);
    ASSERT_EQ(events_or_error(xml, piece), expected);
  }
}

TEST(XmlStream, DocumentsThatAreNotWellFormedAreRefused) {
  struct Case {
    const char* name;
    const char* xml;
    const char* error;
  } cases[] = {
      {"mismatched end tag", "<a><b></a>", "Start-end tags mismatch at byte 8"},
      {"unclosed element", "<a><b></b>", "Start-end tags mismatch at byte 10"},
      {"end tag without a start", "</a>", "Start-end tags mismatch at byte 2"},
      {"attribute without a value", "<a b></a>", "Error parsing attribute at byte 4"},
      {"unquoted attribute", "<a b=c></a>", "Error parsing attribute at byte 5"},
      {"cut-off start tag", "<a><b c=\"1\"", "Error parsing start element tag at byte 3"},
      {"cut-off comment", "<a><!-- x", "Error parsing comment at byte 3"},
      {"no element", "  <?xml version=\"1.0\"?> ", "No document element found at byte 24"},
      {"empty part", "", "No document element found at byte 0"},
  };
  // Offsets count bytes from the start of the part. A mismatched end tag points at its name, as 8
  // in <a><b></a>, and a missing end or missing element points at the end of the input, as 10 and
  // 24.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error =
        std::string("error: the part 'part.xml' is not well-formed XML: ") + c.error;
    EXPECT_EQ(events_or_error(c.xml, SIZE_MAX), error);
    // One-byte pieces must report the same offsets.
    EXPECT_EQ(events_or_error(c.xml, 1), error);
  }
}

TEST(XmlStream, AHandlerErrorOrStopEndsTheStream) {
  class StopAtB final : public XmlEvents {
   public:
    int starts = 0;
    bool fail = false;
    Status start(std::string_view name, const std::vector<XmlAttribute>&) override {
      ++starts;
      if (name == "b" && fail) return AppError::invalid("no b");
      return {};
    }
    Status end(std::string_view) override { return {}; }
    Status text(std::string_view) override { return {}; }
    // Unless fail is set, the handler asks to stop once both a and b have started.
    bool done() const override { return !fail && starts == 2; }
  };
  StopAtB failing;
  failing.fail = true;
  // The handler's error comes back unchanged, with no part name added.
  const Status failed = stream_xml("<a><b/><c/>", "part.xml", failing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "no b");
  StopAtB stopping;  // the rest would not be well-formed: it is never read
  EXPECT_TRUE(stream_xml("<a><b/><c/><", "part.xml", stopping, 2).ok());
  // done turns true at b's start, so c is never started and the count stays 2.
  EXPECT_EQ(stopping.starts, 2);
}

}  // namespace
}  // namespace odk::parse
