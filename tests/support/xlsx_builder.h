// Small xlsx packages written as XML into a ZIP archive, for tests and benchmarks.
#pragma once

#include <string>
#include <vector>

#include "util/zip.h"

namespace odk::testing {

struct XlsxSheet {
  // Pasted into the workbook XML without escaping, so a name with &, < or a quote must be given
  // already escaped.
  std::string name;
  std::string sheet_data;                   // the children of <sheetData>: <row> elements
  bool chart = false;                       // a chart sheet instead of a worksheet
  std::string dimension = "A1:XFD1048576";  // the used range it declares; empty for none
  std::string after_data;                   // elements after <sheetData>, such as <mergeCells>
};

struct XlsxBook {
  std::vector<XlsxSheet> sheets;
  std::vector<std::string> shared_strings;  // the children of each <si>, e.g. "<t>text</t>"
  std::string num_fmts;                     // <numFmt> elements
  std::vector<int> cell_xf_formats = {0};   // the numFmtId of each cell style, by index
  bool date1904 = false;
};

// Sheet i gets sheetId i+1 and relationship rId(i+1); a chart sheet becomes an empty chartsheet
// element under chartsheets/, and a worksheet becomes the dimension, sheet_data and after_data in
// that order under worksheets/.
inline std::vector<zip::NewEntry> xlsx_entries(const XlsxBook& book) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string sheets, rels;
  std::vector<zip::NewEntry> entries;
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    const auto& s = book.sheets[i];
    const std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"" + s.name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    const std::string kind = s.chart ? "chartsheet" : "worksheet";
    const std::string target =
        s.chart ? "chartsheets/sheet" + n + ".xml" : "worksheets/sheet" + n + ".xml";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/" + kind + "\" Target=\"" +
            target + "\"/>";
    if (s.chart) {
      entries.push_back(
          {"xl/" + target,
           "<chartsheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>"});
    } else {
      entries.push_back(
          {"xl/" + target,
           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
               (s.dimension.empty() ? std::string() : "<dimension ref=\"" + s.dimension + "\"/>") +
               "<sheetData>" + s.sheet_data + "</sheetData>" + s.after_data + "</worksheet>"});
    }
  }
  rels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
  // Unlike the other targets, which are relative to xl/, this one is an absolute part name from
  // the package root; both name a part inside xl/.
  rels += "<Relationship Id=\"rIdT\" Type=\"" + rel +
          "/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>";
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // Each entry goes raw inside its own <si>, so shared string i is the i-th listed and its markup
  // is up to the caller.
  for (const auto& s : book.shared_strings) sst += "<si>" + s + "</si>";
  sst += "</sst>";
  std::string xfs;
  // One <xf> per entry in order, so cell style s uses cell_xf_formats[s]; num_fmts goes inside
  // <numFmts> with no count attribute.
  for (int f : book.cell_xf_formats) xfs += "<xf numFmtId=\"" + std::to_string(f) + "\"/>";
  // The content types part is an empty <Types> element, and these package parts are put ahead of
  // the sheet parts in the archive.
  entries.insert(
      entries.begin(),
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel +
            "/officeDocument\" Target=\"xl/workbook.xml\"/>"
            "</Relationships>"},
       {"xl/workbook.xml",
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
            rel + "\">" + (book.date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>") +
            "<sheets>" + sheets + "</sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
            rels + "</Relationships>"},
       {"xl/styles.xml",
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts>" +
            book.num_fmts + "</numFmts><cellXfs>" + xfs + "</cellXfs></styleSheet>"},
       {"xl/sharedStrings.xml", sst}});
  return entries;
}

// Returns an empty string when zip::write fails, with no other sign of the failure.
inline std::string xlsx_file(const XlsxBook& book) {
  auto archive = zip::write(xlsx_entries(book));
  return archive.ok() ? *archive : std::string();
}

}  // namespace odk::testing
