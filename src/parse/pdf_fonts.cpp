// Font width repair on poppler's object table.
#include "parse/pdf_fonts.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include <Array.h>
#include <Dict.h>
#include <Object.h>

namespace odk::parse::extract {
namespace {

// The non-fetching lookup means only a direct /Type /Font name counts; a Type given by reference
// is not followed.
bool is_font_dict(const Object& obj) {
  return obj.isDict() && obj.dictLookupNF("Type").isName("Font");
}

// Values that fit an int are stored as int objects and larger ones as 64-bit objects.
Object integer(int64_t value) {
  if (value >= INT_MIN && value <= INT_MAX) return Object(static_cast<int>(value));
  return Object(static_cast<long long>(value));
}

bool in_table(XRef& xref, Ref ref) {
  if (ref.num < 0 || ref.num >= xref.getNumObjects()) return false;
  XRefEntry* entry = xref.getEntry(ref.num, false);
  if (entry == nullptr) return false;
  switch (entry->type) {
    // A reference matches an uncompressed entry only with the same generation, and a compressed
    // one only with generation 0.
    case xrefEntryUncompressed: return entry->gen == ref.gen;
    case xrefEntryCompressed: return ref.gen == 0;
    default: return false;
  }
}

void fix_font(XRef& xref, Ref id) {
  Object font = xref.fetch(id);
  if (!font.isDict()) return;
  const Object& first_obj = font.dictLookupNF("FirstChar");
  const Object& last_obj = font.dictLookupNF("LastChar");
  if (!first_obj.isIntOrInt64() || !last_obj.isIntOrInt64()) return;
  const int64_t first = first_obj.getIntOrInt64();
  int64_t last = last_obj.getIntOrInt64();

  const Object& widths_obj = font.dictLookupNF("Widths");
  std::optional<Ref> target;
  Object list;
  if (widths_obj.isRef()) {
    target = widths_obj.getRef();
    list = xref.fetch(*target);
  } else {
    list = widths_obj.copy();
  }
  if (!list.isArray()) return;
  const int64_t count = list.arrayGetLength();

  // Counts that do not fit 64 bits belong to no real font: such a font is left alone.
  int64_t expected = 0;
  // For example, FirstChar 32 and LastChar 126 expect 95 widths. A list of 100 is cut to 95 and
  // LastChar stays 126. A list of 90 keeps all 90 and LastChar becomes 32 + 89 = 121.
  if (__builtin_sub_overflow(last, first, &expected) ||
      __builtin_add_overflow(expected, 1, &expected))
    return;
  if (expected < 0 || count == expected) return;
  if (count < expected && __builtin_add_overflow(first, count - 1, &last)) return;

  auto* repaired = new Array(&xref);
  const int64_t keep = count > expected ? expected : count;
  // Entries are copied without resolving references, so indirect widths stay indirect.
  for (int64_t i = 0; i < keep; ++i) repaired->add(list.arrayGetNF(static_cast<int>(i)).copy());
  Object repaired_obj(repaired);

  if (target) {
    // A referenced array is replaced under its own id, and only when that id is an entry of the
    // table.
    if (in_table(xref, *target)) xref.setModifiedObject(&repaired_obj, *target);
  } else {
    font.dictSet("Widths", std::move(repaired_obj));
  }
  font.dictSet("LastChar", integer(last));
  xref.setModifiedObject(&font, id);
}

}  // namespace

void fix_font_widths(XRef& xref, const bool& xref_rebuilt) {
  if (xref_rebuilt) return;
  std::vector<Ref> fonts;
  for (int num = 0; num < xref.getNumObjects(); ++num) {
    XRefEntry* entry = xref.getEntry(num, false);
    if (entry == nullptr) continue;
    // Compressed objects always have generation 0, so only uncompressed entries take their
    // generation from the table.
    Ref id{num, 0};
    if (entry->type == xrefEntryUncompressed) {
      id.gen = entry->gen;
    } else if (entry->type != xrefEntryCompressed) {
      continue;
    }
    const bool font = is_font_dict(xref.fetch(id));
    if (xref_rebuilt) return;  // the fetch found the table broken
    if (font) fonts.push_back(id);
  }
  // The walk only reads; the collected fonts are changed after it ends.
  for (const Ref& id : fonts) fix_font(xref, id);
}

}  // namespace odk::parse::extract
