// Writes small PDF files object by object, so tests control every content stream and dictionary.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

namespace odk::testing {

class PdfBuilder {
 public:
  // Adds an object with this body (what goes between "N 0 obj" and "endobj"); returns N.
  int add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<int>(bodies_.size());
  }
  // An object number whose body is given later with set().
  int reserve() { return add("null"); }
  void set(int number, std::string body) { bodies_.at(number - 1) = std::move(body); }

  // A stream object body: the dictionary entries, then the data.
  static std::string stream(const std::string& entries, const std::string& data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data);
  }

  // The whole file, with a cross-reference table and `root` as the catalog.
  std::string build(int root) const {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies_.size(); ++i) {
      offsets.push_back(out.size());
      out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies_[i]);
    }
    const size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies_.size() + 1);
    for (size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n",
                       bodies_.size() + 1, root, xref);
    return out;
  }

 private:
  std::vector<std::string> bodies_;
};

// A document with one page per content stream. Every page has the media box `media_box` (and the
// extra page entries `page_extra`) and the font F1: Courier in WinAnsi encoding, every width 600,
// so each glyph advances 0.6 of the font size.
inline std::string text_pdf(const std::vector<std::string>& contents,
                            const std::string& media_box = "0 0 200 200",
                            const std::string& page_extra = "") {
  PdfBuilder b;
  const int catalog = b.reserve();
  const int pages = b.reserve();
  std::string widths;
  for (int code = 32; code <= 255; ++code) widths += code == 32 ? "600" : " 600";
  const int font = b.add(
      fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding "
                  "/FirstChar 32 /LastChar 255 /Widths [{}] >>",
                  widths));
  std::string kids;
  for (const std::string& content : contents) {
    const int stream = b.add(PdfBuilder::stream("", content));
    const int page = b.add(fmt::format(
        "<< /Type /Page /Parent {} 0 R /MediaBox [{}] /Resources << /Font << /F1 {} 0 R >> >> "
        "/Contents {} 0 R {}>>",
        pages, media_box, font, stream, page_extra));
    kids += fmt::format("{} 0 R ", page);
  }
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size()));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  return b.build(catalog);
}

}  // namespace odk::testing
