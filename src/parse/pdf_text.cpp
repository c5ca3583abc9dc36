// The page-text output device and the loop over a document's pages.
#include "parse/pdf_text.h"

#include <cmath>
#include <exception>
#include <memory>
#include <set>

#include <fmt/format.h>

#include <Gfx.h>
#include <GfxFont.h>
#include <GfxState.h>
#include <Object.h>
#include <OutputDev.h>
#include <Page.h>
#include <XRef.h>

#include "util/text.h"

namespace odk::parse::extract {
namespace {

// Poppler's affine matrices: x' = m[0]x + m[2]y + m[4], y' = m[1]x + m[3]y + m[5].
struct Affine {
  double m[6] = {1, 0, 0, 1, 0, 0};

  // This matrix followed by `then`.
  Affine then(const Affine& b) const {
    return {{m[0] * b.m[0] + m[1] * b.m[2], m[0] * b.m[1] + m[1] * b.m[3],
             m[2] * b.m[0] + m[3] * b.m[2], m[2] * b.m[1] + m[3] * b.m[3],
             m[4] * b.m[0] + m[5] * b.m[2] + b.m[4], m[4] * b.m[1] + m[5] * b.m[3] + b.m[5]}};
  }
  Affine inverse() const {
    const double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0) return {};
    return {{m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det,
             (m[1] * m[4] - m[0] * m[5]) / det}};
  }
  static Affine of(const double* v) { return {{v[0], v[1], v[2], v[3], v[4], v[5]}}; }
};

void append_unicode(std::string& out, const Unicode* u, int len) {
  for (int i = 0; i < len; ++i) {
    const Unicode c = u[i];
    const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    text::append_utf8(out, scalar ? static_cast<char32_t>(c) : U'\uFFFD');
  }
}

// What is left of a file's budget while its pages are read.
struct Spending {
  XRef* xref;
  uint64_t content_left;
  uint64_t operations_left;
  bool operations_spent = false;
  std::set<Ref> counted;  // streams whose content is already counted

  void spend(uint64_t operations) {
    if (operations_left < operations) operations_spent = true;
    if (!operations_spent) operations_left -= operations;
  }
};

// Drawing a form costs poppler far more than an operator: its resources, fonts included, are set
// up anew each time.
constexpr uint64_t kOperationsPerForm = 100;

// Poppler asks this about every ten operators; answering true stops the content being drawn.
bool operations_spent(void* data) {
  auto* spending = static_cast<Spending*>(data);
  spending->spend(10);
  return spending->operations_spent;
}

// Writes each drawn character's text into one page text, with a line feed or a space in front of
// the first character of each shown string when its position calls for one.
class PageTextDevice final : public OutputDev {
 public:
  PageTextDevice(std::string& out, double media_top, Spending& spending)
      : out_(out), media_top_(media_top), spending_(spending) {}

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }

  void beginForm(Ref) override { spending_.spend(kOperationsPerForm); }

  void startPage(int, GfxState* state, XRef*) override {
    to_page_ = Affine::of(state->getCTM()).inverse();
  }

  // Gfx reports positions and advances with spacing already applied; the separators need the
  // glyphs' own advance widths, so the string is walked once more with the same font.
  void beginString(GfxState* state, const GooString* s) override {
    at_string_start_ = true;
    widths_.clear();
    next_width_ = 0;
    const GfxFont* font = state->getFont().get();
    if (font == nullptr) return;
    const char* p = s->c_str();
    int len = s->getLength();
    while (len > 0) {
      CharCode code;
      const Unicode* u;
      int u_len;
      double dx, dy, ox, oy;
      const int n = font->getNextChar(p, len, &code, &u, &u_len, &dx, &dy, &ox, &oy);
      if (n <= 0) break;
      widths_.push_back(dx);
      p += n;
      len -= n;
    }
  }

  void drawChar(GfxState* state, double x, double y, double, double, double, double, CharCode, int,
                const Unicode* u, int u_len) override {
    const Affine user_to_page = Affine::of(state->getCTM()).then(to_page_);
    const double px = user_to_page.m[0] * x + user_to_page.m[2] * y + user_to_page.m[4];
    const double py = user_to_page.m[1] * x + user_to_page.m[3] * y + user_to_page.m[5];
    const double top_y = media_top_ - py;

    // The text rendering matrix without the font size: horizontal scaling, text matrix and
    // CTM, in page space. The font size is the vector (size, size) under it; the absolute value
    // keeps rotated and mirrored text, where the product is negative, measurable.
    const double* tm = state->getTextMat();
    const double h = state->getHorizScaling();
    const Affine text_to_page =
        Affine{{h * tm[0], h * tm[1], tm[2], tm[3], 0, 0}}.then(user_to_page);
    const double size = state->getFontSize();
    const double vx = size * (text_to_page.m[0] + text_to_page.m[2]);
    const double vy = size * (text_to_page.m[1] + text_to_page.m[3]);
    const double s = std::sqrt(std::fabs(vx * vy));

    if (at_string_start_) {
      at_string_start_ = false;
      const double rise = std::fabs(top_y - last_y_);
      if (rise > 1.5 * s) out_.push_back('\n');
      if (px < last_end_ && rise > 0.5 * s) out_.push_back('\n');
      if (px > last_end_ + 0.1 * s) out_.push_back(' ');
    }
    append_unicode(out_, u, u_len);

    const double w = next_width_ < widths_.size() ? widths_[next_width_] : 0.0;
    ++next_width_;
    last_y_ = top_y;
    last_end_ = px + w * s;
  }

 private:
  std::string& out_;
  const double media_top_;
  Spending& spending_;
  Affine to_page_;
  double last_y_ = 0;
  double last_end_ = 100000;
  bool at_string_start_ = false;
  std::vector<double> widths_;
  size_t next_width_ = 0;
};

// Counts the decoded bytes of one stream against the budget, reading no further than it allows.
bool count_stream(Stream* stream, Spending& spending) {
  stream->reset();
  unsigned char buffer[8192];
  int n = 0;
  while ((n = stream->doGetChars(sizeof buffer, buffer)) > 0) {
    if (static_cast<uint64_t>(n) > spending.content_left) {
      stream->close();
      return false;
    }
    spending.content_left -= static_cast<uint64_t>(n);
  }
  stream->close();
  return true;
}

bool count_resources(Dict* resources, Spending& spending, int depth);

// A content stream, or an array of them, reached by reference or directly; each referenced one
// counted once. Forms, tiling patterns and soft-mask groups bring their own resources.
bool count_content(const Object& reference, Spending& spending, int depth) {
  // Deeper nesting than this is refused by the drawing itself, so it need not be counted.
  if (depth > 100) return true;
  if (reference.isRef() && !spending.counted.insert(reference.getRef()).second) return true;
  Object object = reference.fetch(spending.xref);
  if (object.isArray()) {
    for (int i = 0; i < object.arrayGetLength(); ++i)
      if (!count_content(object.arrayGetNF(i), spending, depth)) return false;
    return true;
  }
  if (!object.isStream()) return true;
  // Images are not drawn for text, so their pixels are never decoded.
  if (object.streamGetDict()->lookup("Subtype").isName("Image")) return true;
  if (!count_stream(object.getStream(), spending)) return false;
  Object resources = object.streamGetDict()->lookup("Resources");
  return !resources.isDict() || count_resources(resources.getDict(), spending, depth + 1);
}

bool count_resources(Dict* resources, Spending& spending, int depth) {
  for (const char* kind : {"XObject", "Pattern"}) {
    Object entries = resources->lookup(kind);
    if (!entries.isDict()) continue;
    for (int i = 0; i < entries.dictGetLength(); ++i)
      if (!count_content(entries.dictGetValNF(i).copy(), spending, depth)) return false;
  }
  Object states = resources->lookup("ExtGState");
  if (states.isDict()) {
    for (int i = 0; i < states.dictGetLength(); ++i) {
      Object state = states.dictGetVal(i);
      Object mask = state.isDict() ? state.dictLookup("SMask") : Object(objNull);
      if (mask.isDict() && !count_content(mask.dictLookupNF("G").copy(), spending, depth))
        return false;
    }
  }
  return true;
}

// Renders the page's own content (not its annotations) unrotated, one point per unit.
void render(PDFDoc& doc, Page& page, int number, std::string& out, Spending& spending) {
  const PDFRectangle* box = page.getMediaBox();
  PageTextDevice device(out, box->y2, spending);
  Gfx gfx(&doc, &device, number, page.getResourceDict(), 72, 72, box, nullptr, 0, &operations_spent,
          &spending, doc.getXRef());
  Object contents = page.getContents();
  if (contents.isArray() || contents.isStream()) {
    gfx.saveState();
    gfx.display(&contents);
    gfx.restoreState();
  }
}

}  // namespace

Result<std::vector<std::string>> pdf_pages(PDFDoc& doc, const PdfBudget& budget) {
  std::vector<std::string> pages;
  const int count = doc.getNumPages();
  if (count > budget.pages)
    return AppError::invalid(
        fmt::format("could not read PDF: it has more than {} pages", budget.pages));
  Spending spending{doc.getXRef(), budget.content_bytes, budget.operations};
  if (count <= 0) {
    // The reader answers no pages for a page count it cannot believe; that is damage, not an
    // empty document, whose page tree claims no pages.
    Object catalog = doc.getXRef()->getCatalog();
    Object tree = catalog.isDict() ? catalog.dictLookup("Pages") : Object(objNull);
    Object claimed = tree.isDict() ? tree.dictLookup("Count") : Object(objNull);
    if (claimed.isInt() && claimed.getInt() > 0)
      return AppError::invalid(fmt::format(
          "could not read PDF page 1: the document is damaged (it claims {} pages, none of which "
          "can be read)",
          claimed.getInt()));
  }
  pages.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (int number = 1; number <= count; ++number) {
    Page* page = doc.getPage(number);
    if (page == nullptr || !page->isOk())
      return AppError::invalid(fmt::format(
          "could not read PDF page {}: the page is missing from the page tree", number));
    Object page_object = doc.getXRef()->fetch(page->getRef());
    Object contents =
        page_object.isDict() ? page_object.dictLookupNF("Contents").copy() : Object(objNull);
    Dict* resources = page->getResourceDict();
    if (!count_content(contents, spending, 0) ||
        (resources != nullptr && !count_resources(resources, spending, 1)))
      return AppError::invalid(
          fmt::format("could not read PDF page {}: its content is larger than {}", number,
                      text::byte_amount(budget.content_bytes)));
    std::string text;
    try {
      render(doc, *page, number, text, spending);
    } catch (const std::exception& e) {
      return AppError::invalid(fmt::format("could not read PDF page {}: {}", number, e.what()));
    }
    if (spending.operations_spent)
      return AppError::invalid(
          fmt::format("could not read PDF page {}: drawing it takes more than {} operations",
                      number, budget.operations));
    pages.push_back(std::move(text));
  }
  return pages;
}

}  // namespace odk::parse::extract
