/*
 * Checks the page texts that read produces from PDFs. It covers line feeds and spaces inferred
 * from where each string starts, positions measured from the top of the media box, one text per
 * page, form XObjects, two-byte composite fonts, subset fonts embedded by cairo, and the budget
 * that bounds the work of one file. Most documents come from odk::testing::text_pdf, which takes
 * one content stream per page. Tests that need their own fonts or forms assemble objects with
 * PdfBuilder. pages_of runs the whole read and returns the texts, empty on failure with the
 * failure recorded.
 */
#include "parse/pdf_text.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "parse/extract.h"
#include "parse/pdf_reader.h"
#include "support/pdf_builder.h"

namespace odk::parse::extract {
namespace {

// The file name passed in is fixed, and both optional arguments are left empty.
std::vector<std::string> pages_of(const std::string& pdf) {
  auto content = read("statement.pdf", pdf, std::nullopt, std::nullopt);
  EXPECT_TRUE(content.ok()) << (content.ok() ? "" : content.error().display());
  return content.ok() ? content->pages : std::vector<std::string>{};
}

// Courier at 10 pt on a 200 pt square page: every glyph is 6 pt wide, the font size is 10, so a
// line feed needs a vertical step above 15 pt (or above 5 pt when going back left) and a space
// needs a gap above 1 pt.
TEST(PdfText, SeparatorsFollowPositionsAtEachStringStart) {
  // Worked examples: a baseline 20 pt below the top edge gives two line feeds, one only 4 pt below
  // gives none, and a 12 pt step back left gives one. In the TJ array, -2000 shifts by 2000/1000 ×
  // 10 = 20 pt, which gives a space, while -50 is 0.5 pt and gives none. In the column case, 12.50
  // ends at 180. Coffee at x 20 then goes back left with no vertical step and is joined. 3.20 lies
  // 12 pt lower but to the right, so it gets a space rather than a line feed.
  struct Case {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"first string is measured against the top edge", "BT /F1 10 Tf 20 180 Td (Hello) Tj ET",
       "\n\nHello"},
      {"a first string close to the top edge gets no line feed",
       "BT /F1 10 Tf 20 196 Td (Top) Tj ET", "Top"},
      {"the next line below goes back left",
       "BT /F1 10 Tf 20 180 Td (Hello) Tj 0 -12 Td (World) Tj ET", "\n\nHello\nWorld"},
      {"a wide vertical step gives two line feeds",
       "BT /F1 10 Tf 20 180 Td (Hello) Tj 0 -20 Td (World) Tj ET", "\n\nHello\n\nWorld"},
      {"character spacing inside a string gives no space",
       "BT /F1 10 Tf 5 Tc 20 180 Td (Total) Tj ET", "\n\nTotal"},
      {"a 3 pt baseline shift to the right gives a space, no line break",
       "BT /F1 10 Tf 1 0 0 1 20 180 Tm (A) Tj 1 0 0 1 60 177 Tm (B) Tj ET", "\n\nA B"},
      {"a raised string right after the last glyph is joined",
       "BT /F1 10 Tf 20 180 Td (Debit) Tj 3 Ts (2) Tj ET", "\n\nDebit2"},
      {"each string of a TJ array is tested: a wide gap gives a space, kerning none",
       "BT /F1 10 Tf 20 180 Td [(Date) -2000 (Amount)] TJ 0 -12 Td [(Da) -50 (te)] TJ "
       "0 -12 Td [(Da) 100 (te)] TJ ET",
       "\n\nDate Amount\nDate\nDate"},
      {"a right column drawn first stays first",
       "BT /F1 10 Tf 1 0 0 1 150 180 Tm (12.50) Tj 1 0 0 1 20 180 Tm (Coffee) Tj "
       "1 0 0 1 150 168 Tm (3.20) Tj 1 0 0 1 20 168 Tm (Tea) Tj ET",
       "\n\n12.50Coffee 3.20Tea"},
      {"rotated text still gets separators",
       "BT /F1 10 Tf 0 1 -1 0 100 50 Tm (AB) Tj 0 1 -1 0 100 150 Tm (CD) Tj ET", "\n\nAB\n\nCD"},
      {"mirrored text still gets separators",
       "BT /F1 10 Tf -1 0 0 1 150 180 Tm (AB) Tj -1 0 0 1 150 160 Tm (CD) Tj ET", "\n\nAB\nCD"},
      {"the CTM scales positions and the font size",
       "2 0 0 2 0 0 cm BT /F1 5 Tf 10 90 Td (Hi) Tj 0 -6 Td (Yo) Tj ET", "\n\nHi\nYo"},
      {"text in a saved and restored graphics state keeps the page order",
       "q 1 0 0 1 0 -12 cm BT /F1 10 Tf 20 180 Td (Low) Tj ET Q BT /F1 10 Tf 20 180 Td (High) Tj "
       "ET",
       "\n\nLow\nHigh"},
      {"codes map to Unicode through the font's encoding",
       "BT /F1 10 Tf 20 180 Td (Caf\\351 \\200 5) Tj ET", "\n\nCaf\xC3\xA9 \xE2\x82\xAC 5"},
      {"invisible text is still text", "BT /F1 10 Tf 3 Tr 20 180 Td (Hidden) Tj ET", "\n\nHidden"},
      {"a page without text is empty", "0 0 10 10 re f", ""},
  };
  // Each case is a single page, so the expected result is a one-element vector.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pages_of(odk::testing::text_pdf({c.content})), std::vector<std::string>{c.text});
  }
}

// The same two lines are drawn under different media boxes. A top at 300 puts the first baseline
// 20 pt down and gives two line feeds. A top at 290 puts it 10 pt down and gives one. A box
// starting at y 100 keeps the same top, and /Rotate leaves the text order unchanged.
TEST(PdfText, PositionsAreInPageSpaceFromTheTopOfTheMediaBox) {
  const std::string two_lines = "BT /F1 10 Tf 20 280 Td (Hello) Tj 0 -12 Td (World) Tj ET";
  struct Case {
    const char* name;
    const char* media_box;
    const char* page_extra;
    const char* text;
  } cases[] = {
      {"plain page", "0 0 200 300", "", "\n\nHello\nWorld"},
      {"a media box starting higher has the same top", "0 100 200 300", "", "\n\nHello\nWorld"},
      {"a top edge 10 pt above the first line gives one line feed", "0 0 200 290", "",
       "\nHello\nWorld"},
      {"page rotation does not turn the text", "0 0 200 300", "/Rotate 90 ", "\n\nHello\nWorld"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pages_of(odk::testing::text_pdf({two_lines}, c.media_box, c.page_extra)),
              std::vector<std::string>{c.text});
  }
}

// A page without content still yields an empty string in its place, so page indexes keep matching.
TEST(PdfText, OneTextPerPageInPageOrder) {
  const std::string pdf = odk::testing::text_pdf({
      "BT /F1 10 Tf 20 180 Td (First) Tj ET",
      "",
      "BT /F1 10 Tf 20 180 Td (Third) Tj ET",
  });
  EXPECT_EQ(pages_of(pdf), (std::vector<std::string>{"\n\nFirst", "", "\n\nThird"}));
}

// A Count of 2147483647 over an empty Kids array is reported as damage on page 1. A Count of 0
// over the same tree is a document with no pages, not an error.
TEST(PdfText, APageCountBeyondBeliefIsDamageWhileAnEmptyTreeIsNoPages) {
  auto with_count = [](const char* count) {
    odk::testing::PdfBuilder b;
    // The catalog id is reserved first because the catalog must name the page tree, which is added
    // after it.
    const int catalog = b.reserve();
    const int pages = b.add(fmt::format("<< /Type /Pages /Kids [] /Count {} >>", count));
    b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
    return b.build(catalog);
  };
  auto damaged = read("statement.pdf", with_count("2147483647"), std::nullopt, std::nullopt);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().display(),
            "could not read PDF page 1: the document is damaged (it claims 2147483647 pages, none "
            "of which can be read)");
  EXPECT_EQ(pages_of(with_count("0")), std::vector<std::string>{});
}

// The form is drawn between Header and End, and its text comes out at that place: at y 168 it
// falls one line below Header at 180.
TEST(PdfText, FormXObjectsDrawTheirTextWhereTheyAreUsed) {
  odk::testing::PdfBuilder b;
  const int catalog = b.reserve();
  const int pages = b.reserve();
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  const int form = b.add(odk::testing::PdfBuilder::stream(
      fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 200 200] "
                  "/Resources << /Font << /F1 {} 0 R >> >>",
                  font),
      "BT /F1 10 Tf 20 168 Td (Footer) Tj ET"));
  const int content = b.add(odk::testing::PdfBuilder::stream(
      "", "BT /F1 10 Tf 20 180 Td (Header) Tj ET /X1 Do BT /F1 10 Tf 20 156 Td (End) Tj ET"));
  const int page = b.add(fmt::format(
      "<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] "
      "/Resources << /Font << /F1 {} 0 R >> /XObject << /X1 {} 0 R >> >> /Contents {} 0 R >>",
      pages, font, form, content));
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  EXPECT_EQ(pages_of(b.build(catalog)), std::vector<std::string>{"\n\nHeader\nFooter\nEnd"});
}

// A composite font with two-byte codes: code 1 is "A", 5 units wide at 10 pt; code 2 is "B",
// 10 units wide.
std::string two_byte_font_pdf(const std::string& content) {
  odk::testing::PdfBuilder b;
  const int catalog = b.reserve();
  const int pages = b.reserve();
  const int to_unicode = b.add(odk::testing::PdfBuilder::stream(
      "",
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <0001> <0041> <0002> <0042> endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end"));
  // /W gives CID 1 a width of 500 and CID 2 a width of 1000 in thousandths of the font size. At 10
  // pt these are 5 and 10 pt, and /DW 1000 covers any other code.
  const int descendant = b.add(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sample "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
      "/W [1 [500 1000]] /DW 1000 /CIDToGIDMap /Identity >>");
  const int font =
      b.add(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /Sample /Encoding /Identity-H "
                        "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                        descendant, to_unicode));
  const int stream = b.add(odk::testing::PdfBuilder::stream("", content));
  const int page =
      b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] /Resources << /Font "
                        "<< /F2 {} 0 R >> >> "
                        "/Contents {} 0 R >>",
                        pages, font, stream));
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  return b.build(catalog);
}

// "AB" starting at x 20 ends at 20 + 5 + 10 = 35, and the next string starts there, so it is
// joined. A -500 adjustment is a 5 pt gap, which gives a space. An A drawn at 20 ends at 25, and a
// B drawn at 27 leaves a 2 pt gap, which gives a space; measuring with the wide glyph would have
// placed the end at 30 and joined them.
TEST(PdfText, TwoByteCodesAdvanceByTheirOwnWidths) {
  struct Case {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"a string that starts where the last glyph ended is joined",
       "BT /F2 10 Tf 20 180 Td <00010002> Tj <0001> Tj ET", "\n\nABA"},
      {"a gap after a wide glyph gives a space",
       "BT /F2 10 Tf 20 180 Td [<00010002> -500 <0001>] TJ ET", "\n\nAB A"},
      {"a narrow glyph's end is not taken for a wide one's",
       "BT /F2 10 Tf 20 180 Td <0001> Tj 1 0 0 1 27 180 Tm <0002> Tj ET", "\n\nA B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pages_of(two_byte_font_pdf(c.content)), std::vector<std::string>{c.text});
  }
}

// cairo's write callback receives the std::string given as the closure and appends each chunk of
// PDF bytes to it.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A statement as a PDF writer with embedded subset fonts makes it: per row, the date, the
// description and the amount, left to right.
std::string cairo_statement(const std::vector<std::vector<std::string>>& rows) {
  std::string pdf;
  // The page is 595 by 842 points, and the output goes into pdf through append_to_string.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &pdf, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  // cairo measures y downward from the top, so the first baseline sits 60 pt below the top edge.
  // That distance gives the two leading line feeds in the expected text.
  double y = 60;
  for (const auto& row : rows) {
    // Date, description and amount start at x 40, 140 and 400, and each row lies 14 pt below the
    // previous one.
    const double x[] = {40, 140, 400};
    for (size_t i = 0; i < row.size(); ++i) {
      cairo_move_to(cr, x[i], y);
      cairo_show_text(cr, row[i].c_str());
    }
    y += 14;
  }
  // The context is destroyed before the surface is finished, and finishing writes the remaining
  // PDF bytes into the string before it is returned.
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  // Lets the leak checker of sanitizer builds see the font caches of cairo and fontconfig released.
  cairo_debug_reset_static_data();
  FcFini();
  return pdf;
}

TEST(PdfText, EmbeddedSubsetFontsReadAsTheirText) {
  const std::string pdf = cairo_statement({
      {"2025-01-02", "Caf\xC3\xA9 \xE2\x80\x9CLe Marais\xE2\x80\x9D", "-3.50"},
      {"2025-01-03", "Salary ACME Ltd", "2,100.00"},
      {"2025-01-04", "Fee \xE2\x82\xAC", "-12.00"},
  });
  // Each row reads as one line, with a single space between the columns and no space inside the
  // quoted description, whatever the column gaps are.
  EXPECT_EQ(pages_of(pdf),
            std::vector<std::string>{
                "\n\n2025-01-02 Caf\xC3\xA9 \xE2\x80\x9CLe Marais\xE2\x80\x9D -3.50"
                "\n2025-01-03 Salary ACME Ltd 2,100.00\n2025-01-04 Fee \xE2\x82\xAC -12.00"});
}

// A page whose form draws a form twice, and so on `depth` times deep: 2^depth texts from a file of
// a few kilobytes.
std::string nested_forms_pdf(int depth) {
  testing::PdfBuilder b;
  const int catalog = b.reserve();
  const int pages = b.reserve();
  const int page = b.reserve();
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  std::vector<int> forms;
  // All form ids are reserved up front so that each form can name the next one before that form is
  // set.
  for (int k = 0; k < depth; ++k) forms.push_back(b.reserve());
  for (int k = 0; k < depth; ++k) {
    // The last form draws one string at 1 pt, and every other form draws the next form twice. The
    // page therefore shows 2^depth strings.
    const bool leaf = k == depth - 1;
    const std::string resources =
        leaf ? fmt::format("<< /Font << /F1 {} 0 R >> >>", font)
             : fmt::format("<< /XObject << /X {} 0 R >> >>", forms[static_cast<size_t>(k) + 1]);
    b.set(forms[static_cast<size_t>(k)],
          testing::PdfBuilder::stream(
              "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources " + resources,
              leaf ? "BT /F1 1 Tf (a) Tj ET" : "/X Do /X Do"));
  }
  const int contents = b.add(testing::PdfBuilder::stream("", "/X Do"));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  b.set(page, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] /Resources "
                          "<< /XObject << /X {} 0 R >> >> /Contents {} 0 R >>",
                          pages, forms[0], contents));
  return b.build(catalog);
}

// Reading a PDF had no bound: a small file could hold a worker for minutes and take hundreds of
// megabytes. The pages, the decoded content and the operators of one file are bounded; a file
// past a bound fails at once with the bound it passed.
TEST(PdfText, BoundsTheWorkOfOneFile) {
  // The small budget allows 2 pages, 4096 bytes of content and 2000 operations.
  PdfBudget small;
  small.pages = 2;
  small.content_bytes = 4096;
  small.operations = 2000;
  // Raising only the content bound makes the operator case fail on operations. Its content is
  // about 14 bytes per repetition, around 14000 bytes in all, which would otherwise pass 4096
  // first.
  PdfBudget wide = small;
  wide.content_bytes = 1 << 20;
  // 5000 characters of text on page 2 take the decoded content past 4096 bytes.
  std::string long_text = "BT /F1 10 Tf 20 180 Td (" + std::string(5000, 'a') + ") Tj ET";
  std::string many_operators = "BT /F1 10 Tf";
  // Each repetition adds two operators, so 1000 repetitions plus BT, Tf and ET come to 2003, one
  // past 2000 operators over the bound.
  for (int i = 0; i < 1000; ++i) many_operators += " 0 0 Td (a) Tj";
  many_operators += " ET";
  struct Case {
    const char* name;
    std::string pdf;
    PdfBudget budget;
    const char* outcome;
  } cases[] = {
      {"within every bound", testing::text_pdf({"BT /F1 10 Tf 20 180 Td (Hello) Tj ET"}), small,
       "1 pages"},
      {"more pages than the bound", testing::text_pdf({"", "", ""}), small,
       "could not read PDF: it has more than 2 pages"},
      {"content over the bound", testing::text_pdf({"", long_text}), small,
       "could not read PDF page 2: its content is larger than 4096 bytes"},
      {"a form's content counted once however often drawn", nested_forms_pdf(4), small, "1 pages"},
      {"more operators than the bound", testing::text_pdf({many_operators}), wide,
       "could not read PDF page 1: drawing it takes more than 2000 operations"},
      {"forms drawn exponentially often", nested_forms_pdf(40), PdfBudget{},
       "could not read PDF page 1: drawing it takes more than 10000000 operations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pdf::Loaded loaded = pdf::load(c.pdf, std::nullopt);
    ASSERT_TRUE(loaded.document);
    auto pages = pdf_pages(*loaded.document, c.budget);
    // Success is written as the page count so that successes and failures compare against one text
    // per case.
    EXPECT_EQ(pages.ok() ? std::to_string(pages->size()) + " pages" : pages.error().detail(),
              c.outcome);
  }
}

}  // namespace
}  // namespace odk::parse::extract
