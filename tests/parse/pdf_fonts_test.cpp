/*
 * Exercises fix_font_widths, which brings a font dictionary's Widths array into agreement with its
 * FirstChar and LastChar after a PDF is loaded. Each test adds objects with PdfBuilder, and
 * load_and_repair wraps them in an empty page tree and a catalog. It optionally passes the bytes
 * through qpdf, loads them, and runs the repair with the loader's xref_rebuilt value. state_of
 * then reads back LastChar and the widths, following Widths when it is a reference. The cases
 * cover cutting the array or moving LastChar, entries that are left alone, a referenced array
 * shared by several fonts, fonts inside object streams, and fonts nested inside other objects.
 */
#include "parse/pdf_fonts.h"

#include <gtest/gtest.h>

#include "parse/extract.h"
#include "parse/pdf_reader.h"
#include "support/pdf_builder.h"
#include "support/qpdf.h"
#include "util/fs.h"

namespace odk::parse::extract {
namespace {

using odk::testing::PdfBuilder;

// Produces space-separated integers counting up from first_value: for example, numbers(3) is "500
// 501 502 ".
std::string numbers(int count, int first_value = 500) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fmt::format("{} ", first_value + i);
  return out;
}

// What a font dictionary (or the array a reference points to) holds after the repair.
struct FontState {
  // LastChar is kept as text so that a missing, an integer and a real value all compare
  // distinctly. Integers are written in decimal and reals with one decimal place.
  std::string last_char;  // "(none)", "126", "32.0"…
  // This is set when Widths was an indirect reference. In that case widths holds the contents of
  // the referenced array.
  bool widths_by_reference = false;
  std::vector<int> widths;
  bool operator==(const FontState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FontState& s) {
  os << "LastChar " << s.last_char
     << (s.widths_by_reference ? ", widths by reference [" : ", widths [");
  for (int w : s.widths) os << w << " ";
  return os << "]";
}

// Entries are read without resolving references (dictLookupNF), so a referenced Widths is fetched
// here and flagged. Anything that is not an array, including a failed fetch, leaves widths empty.
FontState state_of(XRef& xref, const Object& dict) {
  FontState state;
  const Object& last = dict.dictLookupNF("LastChar");
  state.last_char = last.isIntOrInt64() ? std::to_string(last.getIntOrInt64())
                    : last.isReal()     ? fmt::format("{:.1f}", last.getReal())
                                        : "(none)";
  Object widths = dict.dictLookupNF("Widths").copy();
  if (widths.isRef()) {
    state.widths_by_reference = true;
    widths = xref.fetch(widths.getRef());
  }
  if (widths.isArray())
    for (int i = 0; i < widths.arrayGetLength(); ++i)
      state.widths.push_back(widths.arrayGetNF(i).getInt());
  return state;
}

// Gives the list that numbers() writes: run(500, 3) is {500, 501, 502}.
std::vector<int> run(int from, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(from + i);
  return out;
}

// A document whose only content is the given top-level objects; returns it loaded and repaired.
struct Repaired {
  std::string bytes;
  pdf::Loaded loaded;
  XRef& xref() { return *loaded.document->getXRef(); }
  // Fetches generation 0 of the given object number.
  Object fetch(int number) { return xref().fetch(number, 0); }
};

// `rewrite`: qpdf arguments to pass the file through first, if any; `pages_extra`: more entries
// of the page tree's root.
void load_and_repair(Repaired& r, PdfBuilder& b, const std::string& rewrite = "",
                     const std::string& pages_extra = "") {
  // No page refers to the test fonts. The repairs these tests observe therefore show that the
  // repair reaches top-level objects without going through the pages.
  const int pages = b.add("<< /Type /Pages /Kids [] /Count 0 " + pages_extra + ">>");
  const int catalog = b.add(fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  r.bytes = b.build(catalog);
  // When qpdf rewrites the file, it may renumber objects, so ids returned by the builder no longer
  // hold afterwards.
  if (!rewrite.empty()) r.bytes = odk::testing::qpdf(r.bytes, rewrite);
  r.loaded = pdf::load(r.bytes, std::nullopt);
  // An ASSERT only returns from this helper, so every caller checks HasFatalFailure before going
  // on.
  ASSERT_TRUE(r.loaded.document) << r.loaded.failure;
  fix_font_widths(r.xref(), *r.loaded.xref_rebuilt);
}

// The expected length is LastChar - FirstChar + 1. With 32 and 126 that is 95, so 100 widths are
// cut to 95. With only 50 widths, LastChar moves to 32 + 50 - 1 = 81. A LastChar of 30 gives a
// length of -1, and the font is left alone. A LastChar of 31 gives 0, which empties the array.
// With FirstChar 4294967296 and 3 widths, LastChar becomes 4294967298, so the arithmetic is not
// 32-bit.
TEST(PdfFonts, WidthListsAgreeWithFirstAndLastChar) {
  struct Case {
    const char* name;
    std::string font;
    FontState after;
  } cases[] = {
      {"too many widths are cut",
       "/Type /Font /FirstChar 32 /LastChar 126 /Widths [" + numbers(100) + "]",
       {"126", false, run(500, 95)}},
      {"too few widths move LastChar",
       "/Type /Font /FirstChar 32 /LastChar 126 /Widths [" + numbers(50) + "]",
       {"81", false, run(500, 50)}},
      {"matching widths stay",
       "/Type /Font /FirstChar 32 /LastChar 34 /Widths [" + numbers(3) + "]",
       {"34", false, run(500, 3)}},
      {"a negative expected length is left alone",
       "/Type /Font /FirstChar 32 /LastChar 30 /Widths [" + numbers(3) + "]",
       {"30", false, run(500, 3)}},
      {"an expected length of zero empties the widths",
       "/Type /Font /FirstChar 32 /LastChar 31 /Widths [" + numbers(3) + "]",
       {"31", false, {}}},
      {"a real FirstChar is not an integer",
       "/Type /Font /FirstChar 32.0 /LastChar 126 /Widths [" + numbers(100) + "]",
       {"126", false, run(500, 100)}},
      {"a real LastChar is not an integer",
       "/Type /Font /FirstChar 32 /LastChar 126.0 /Widths [" + numbers(100) + "]",
       {"126.0", false, run(500, 100)}},
      {"no LastChar",
       "/Type /Font /FirstChar 32 /Widths [" + numbers(100) + "]",
       {"(none)", false, run(500, 100)}},
      {"widths that are not an array",
       "/Type /Font /FirstChar 32 /LastChar 126 /Widths 600",
       {"126", false, {}}},
      {"no Type entry is no font",
       "/FirstChar 32 /LastChar 126 /Widths [" + numbers(100) + "]",
       {"126", false, run(500, 100)}},
      {"the Type name is case-sensitive",
       "/Type /font /FirstChar 32 /LastChar 126 /Widths [" + numbers(100) + "]",
       {"126", false, run(500, 100)}},
      {"codes beyond 32 bits",
       "/Type /Font /FirstChar 4294967296 /LastChar 4294967396 /Widths [" + numbers(3) + "]",
       {"4294967298", false, run(500, 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    const int font = b.add("<< " + c.font + " >>");
    Repaired r;
    load_and_repair(r, b);
    // This stops the whole test when the helper could not load the document.
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(state_of(r.xref(), r.fetch(font)), c.after);
  }
}

// Both fonts share one array. The first font cuts it to 95 entries, then the second font,
// expecting 40 - 32 + 1 = 9, cuts it again. The first font keeps LastChar 126 but now reads only 9
// widths. The reference is kept and still names the shared id.
TEST(PdfFonts, ReferencedWidthsAreReplacedUnderTheirId) {
  PdfBuilder b;
  const int shared = b.add("[" + numbers(100) + "]");
  const int first =
      b.add(fmt::format("<< /Type /Font /FirstChar 32 /LastChar 126 /Widths {} 0 R >>", shared));
  // Sees the array as the first font left it: 95 entries, cut once more to its own 9.
  const int second =
      b.add(fmt::format("<< /Type /Font /FirstChar 32 /LastChar 40 /Widths {} 0 R >>", shared));
  // This font's Widths refers to object 77. It reads back with no widths, and its LastChar stays
  // 40.
  const int missing = b.add("<< /Type /Font /FirstChar 32 /LastChar 40 /Widths 77 0 R >>");
  Repaired r;
  load_and_repair(r, b);
  if (HasFatalFailure()) return;
  EXPECT_EQ(state_of(r.xref(), r.fetch(first)), (FontState{"126", true, run(500, 9)}));
  EXPECT_EQ(state_of(r.xref(), r.fetch(second)), (FontState{"40", true, run(500, 9)}));
  EXPECT_TRUE(r.fetch(first).dictLookupNF("Widths").isRef());
  EXPECT_EQ(r.fetch(first).dictLookupNF("Widths").getRef(), (Ref{shared, 0}));
  EXPECT_EQ(state_of(r.xref(), r.fetch(missing)), (FontState{"40", true, {}}));
}

// The page tree refers to the font through /F1, and qpdf is asked to generate object streams.
TEST(PdfFonts, FontsKeptInObjectStreamsAreRepaired) {
  PdfBuilder b;
  const int original =
      b.add("<< /Type /Font /FirstChar 32 /LastChar 126 /Widths [" + numbers(100) + "] >>");
  Repaired r;
  load_and_repair(r, b, "--object-streams=generate --",
                  fmt::format("/Resources << /Font << /F1 {} 0 R >> >> ", original));
  if (HasFatalFailure()) return;
  // qpdf numbers the objects afresh.
  int font = 0;
  // The loop takes the first dictionary whose Type is Font, since the builder's id is no longer
  // valid after qpdf.
  for (int num = 1; num < r.xref().getNumObjects() && font == 0; ++num) {
    Object obj = r.fetch(num);
    if (obj.isDict() && obj.dictLookupNF("Type").isName("Font")) font = num;
  }
  ASSERT_NE(font, 0);
  // A compressed entry proves the font was read from an object stream, yet it was still cut from
  // 100 widths to 95.
  EXPECT_EQ(r.xref().getEntry(font)->type, xrefEntryCompressed);
  EXPECT_EQ(state_of(r.xref(), r.fetch(font)), (FontState{"126", false, run(500, 95)}));
}

// A font dictionary nested inside another dictionary, and font entries in a stream's dictionary,
// both keep all 100 widths. Only top-level dictionaries are repaired.
TEST(PdfFonts, FontsInsideOtherObjectsAreNotVisited) {
  PdfBuilder b;
  const std::string entries =
      "/Type /Font /FirstChar 32 /LastChar 126 /Widths [" + numbers(100) + "]";
  const int holder = b.add("<< /Font << /F1 << " + entries + " >> >> >>");
  const int stream = b.add(PdfBuilder::stream(entries, "data"));
  Repaired r;
  load_and_repair(r, b);
  if (HasFatalFailure()) return;
  Object inner = r.fetch(holder).dictLookupNF("Font").dictLookupNF("F1").copy();
  EXPECT_EQ(state_of(r.xref(), inner), (FontState{"126", false, run(500, 100)}));
  Object stream_obj = r.fetch(stream);
  ASSERT_TRUE(stream_obj.isStream());
  // The stream dictionary is copied into an Object so that state_of can look up its entries like
  // any dictionary.
  Object stream_dict(stream_obj.streamGetDict()->copy(&r.xref()));
  EXPECT_EQ(state_of(r.xref(), stream_dict), (FontState{"126", false, run(500, 100)}));
}

// Inputs whose cross-reference tables are broken, so that poppler rebuilds them by scanning the
// file; the repair must not make it do so once per object number the table claims.
TEST(PdfFonts, DocumentsWithBrokenCrossReferenceTablesAreReadOrRefused) {
  // Each file must either read as a PDF or fail with an error beginning "could not read PDF".
  // Either outcome passes, provided the read finishes.
  for (const char* name : {"damaged-xref-small.pdf", "damaged-xref-large.pdf"}) {
    SCOPED_TRACE(name);
    auto bytes = fs::read_file(std::string(ODK_SOURCE_DIR) + "/tests/fuzz/pdf/regressions/" + name);
    ASSERT_TRUE(bytes.ok());
    auto content = read("statement.pdf", *bytes, std::nullopt, std::nullopt);
    if (content.ok()) {
      EXPECT_EQ(content->file_type, FileType::kPdf);
    } else {
      EXPECT_TRUE(content.error().display().starts_with("could not read PDF"))
          << content.error().display();
    }
  }
}

}  // namespace
}  // namespace odk::parse::extract
