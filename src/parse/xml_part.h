// XML parts of zipped spreadsheets (xlsx, xlsb, ods): loading under the size cap, names without
// namespace prefixes, and package relationships.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "parse/workbook.h"
#include "util/error.h"
#include "util/zip.h"

namespace odk::parse {

// A parsed part; the document points into its own buffer.
struct XmlPart {
  std::string data;
  pugi::xml_document doc;
};

// Reads and parses the entry (at most kMaxPartBytes) as a whole-document tree, for the small parts
// (workbook, styles, relationships); large ones stream (xml_stream.h). Fails with an Invalid error
// naming the part.
Result<std::unique_ptr<XmlPart>> load_xml_part(const zip::Reader& zip, const std::string& name);

// The part of a qualified name after its prefix ("x:row" gives "row").
std::string_view local_name(std::string_view name);
inline std::string_view local_name(const char* name) { return local_name(std::string_view(name)); }
// The first child element, or attribute, with that local name; null when there is none.
pugi::xml_node child(pugi::xml_node node, std::string_view local);
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local);

struct Relationship {
  std::string id;
  std::string type;    // the relationship type URI
  std::string target;  // the path of the target part inside the package
};

// The relationships of a part, from "<dir>/_rels/<name>.rels"; none when that entry is missing.
Result<std::vector<Relationship>> read_relationships(const zip::Reader& zip,
                                                     const std::string& part);

// A relationship target resolved against the part that names it: absolute targets start at the
// package root, relative ones at the part's folder, with "." and ".." segments removed.
std::string resolve_target(const std::string& part, std::string_view target);

}  // namespace odk::parse

namespace odk::parse {

// The package's main part (the target of its officeDocument relationship, or `fallback` when the
// package names none), when it exists and has the given extension; else the empty text.
Result<std::string> workbook_part(const zip::Reader& zip, const std::string& fallback,
                                  std::string_view extension);

// Whether a relationship type URI names a worksheet (as opposed to a chart sheet and the like).
bool is_worksheet_type(std::string_view type);

// A sheet of an xlsx or xlsb workbook: its name and the part its relationship points to.
struct PackageSheet {
  std::string name;
  std::string part;  // empty when the relationship is missing
  bool is_worksheet = true;
};

// The sheet for a relationship id, from the workbook part's relationships.
PackageSheet package_sheet(std::string name, std::string_view rel_id,
                           const std::vector<Relationship>& rels);

// A workbook of an Office Open XML package (xlsx or xlsb); the format reads the sheet parts.
class PackageWorkbook : public Workbook {
 public:
  PackageWorkbook(zip::Reader zip, std::vector<PackageSheet> sheets, WorkbookGlobals globals)
      : zip_(std::move(zip)), sheets_(std::move(sheets)), globals_(std::move(globals)) {}
  std::vector<std::string> sheet_names() const override;

 protected:
  // The part of the sheet of that name. Fails when there is no such sheet, when it is not a
  // worksheet, or when its part is missing.
  Result<std::string> sheet_part(std::string_view name) const;

  zip::Reader zip_;
  std::vector<PackageSheet> sheets_;
  WorkbookGlobals globals_;
};

}  // namespace odk::parse
