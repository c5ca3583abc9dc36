// XML part loading over pugixml.
#include "parse/xml_part.h"

#include <fmt/format.h>

#include "parse/workbook.h"

namespace odk::parse {

Result<std::unique_ptr<XmlPart>> load_xml_part(const zip::Reader& zip, const std::string& name) {
  // The part is returned through unique_ptr because pugixml parses the buffer in place: the
  // document points into data, whose address must stay fixed.
  auto part = std::make_unique<XmlPart>();
  ODK_ASSIGN_OR_RETURN(part->data, zip.read(name, kMaxPartBytes));
  // Whitespace-only text is kept where it is an element's only content (a cell holding " ").
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  const pugi::xml_parse_result parsed = part->doc.load_buffer_inplace(
      part->data.data(), part->data.size(), options, pugi::encoding_utf8);
  // The error gives pugixml's description and the byte offset within the part.
  if (!parsed)
    return AppError::invalid(fmt::format("the part '{}' is not well-formed XML: {} at byte {}",
                                         name, parsed.description(), parsed.offset));
  return part;
}

std::string_view local_name(std::string_view s) {
  // Only the first colon splits the name; a name without one is returned whole.
  const size_t colon = s.find(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node node, std::string_view local) {
  // Text and comment nodes are passed over; only elements match.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c.name()) == local) return c;
  return {};
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (local_name(a.name()) == local) return a;
  return {};
}

// From part "xl/worksheets/sheet1.xml", target "../media/a.png" resolves to "xl/media/a.png". A
// ".." at the root is dropped, empty segments from "//" vanish, and the result has no leading
// slash, like entry names.
std::string resolve_target(const std::string& part, std::string_view target) {
  std::string path;
  if (!target.empty() && target.front() == '/') {
    path = std::string(target.substr(1));
  } else {
    const size_t slash = part.rfind('/');
    path = (slash == std::string::npos ? std::string() : part.substr(0, slash + 1)) +
           std::string(target);
  }
  std::vector<std::string> segments;
  size_t start = 0;
  // The <= lets the segment after the last slash be handled too. When the path ends in '/', that
  // segment is empty and ignored.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

Result<std::vector<Relationship>> read_relationships(const zip::Reader& zip,
                                                     const std::string& part) {
  const size_t slash = part.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  // Part "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty part (the package itself)
  // gives "_rels/.rels".
  const std::string rels_name = dir + "_rels/" + file + ".rels";
  std::vector<Relationship> out;
  if (zip.find(rels_name) == nullptr) return out;
  ODK_ASSIGN_OR_RETURN(auto rels, load_xml_part(zip, rels_name));
  const pugi::xml_node root = child(rels->doc, "Relationships");
  for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
    if (local_name(r.name()) != "Relationship") continue;
    Relationship rel;
    rel.id = r.attribute("Id").value();
    rel.type = r.attribute("Type").value();
    const std::string_view mode = r.attribute("TargetMode").value();
    // External targets name no part in the archive, so they are left out.
    if (mode == "External") continue;
    rel.target = resolve_target(part, r.attribute("Target").value());
    out.push_back(std::move(rel));
  }
  return out;
}

}  // namespace odk::parse

namespace odk::parse {

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

Result<std::string> workbook_part(const zip::Reader& zip, const std::string& fallback,
                                  std::string_view extension) {
  // The empty part name reads the package-level relationships. The first officeDocument
  // relationship wins.
  ODK_ASSIGN_OR_RETURN(auto rels, read_relationships(zip, ""));
  std::string part = fallback;
  for (const auto& rel : rels)
    if (ends_with(rel.type, "/officeDocument")) {
      part = rel.target;
      break;
    }
  // An existing main part with another extension belongs to a different format, so the empty text
  // is returned and the caller yields null.
  if (!ends_with(part, extension) || zip.find(part) == nullptr) return std::string();
  return part;
}

bool is_worksheet_type(std::string_view type) { return ends_with(type, "/worksheet"); }

}  // namespace odk::parse

namespace odk::parse {

PackageSheet package_sheet(std::string name, std::string_view rel_id,
                           const std::vector<Relationship>& rels) {
  PackageSheet sheet;
  sheet.name = std::move(name);
  // When several relationships share the id, the last one wins. With no match, part stays empty
  // and is_worksheet stays true, so sheet_part reports the part as missing.
  for (const auto& rel : rels)
    if (rel.id == rel_id) {
      sheet.part = rel.target;
      sheet.is_worksheet = is_worksheet_type(rel.type);
    }
  return sheet;
}

std::vector<std::string> PackageWorkbook::sheet_names() const {
  std::vector<std::string> names;
  for (const auto& s : sheets_) names.push_back(s.name);
  return names;
}

Result<std::string> PackageWorkbook::sheet_part(std::string_view name) const {
  // The first sheet with the name decides; later sheets with the same name are never reached.
  for (const auto& s : sheets_) {
    if (s.name != name) continue;
    if (!s.is_worksheet) return AppError::invalid("it is not a worksheet");
    if (s.part.empty() || zip_.find(s.part) == nullptr)
      return AppError::invalid("the workbook names no part for the sheet");
    return s.part;
  }
  return AppError::invalid("the workbook has no sheet of that name");
}

}  // namespace odk::parse
