// The shared-plugin records on disk.
#include "library/share_records.h"

#include "library/records_file.h"
#include "util/json.h"

namespace odk::library {
namespace {

// The keys a record may hold. Keys outside this list are skipped rather than rejected.
constexpr std::string_view kKeys[] = {"path", "version", "url", "number", "date"};

// Each required read leaves any failure in r, and finish reports it. One missing or mistyped key
// fails this record, and through load_records_file it empties the whole map.
Result<Shared> read_shared(const yaml::Node& node) {
  yaml::Record r(node, "struct Shared", kKeys, yaml::UnknownKeys::kSkip);
  Shared shared;
  shared.path = r.required("path", yaml::read_text);
  shared.version = r.required("version", yaml::read_u32);
  shared.url = r.required("url", yaml::read_text);
  shared.number = r.required("number", yaml::read_u64);
  shared.date = r.required("date", yaml::read_text);
  ODK_TRY(r.finish());
  return shared;
}

// Writes all five keys that read_shared requires, so a saved record reads back.
yaml::Node write_shared(const Shared& shared) {
  yaml::Node node = yaml::Node::mapping();
  node.add("path", yaml::Node::text(shared.path));
  node.add("version", yaml::Node::unsigned_integer(shared.version));
  node.add("url", yaml::Node::text(shared.url));
  node.add("number", yaml::Node::unsigned_integer(shared.number));
  node.add("date", yaml::Node::text(shared.date));
  return node;
}

}  // namespace

SharedRecords load_shared_records(const std::filesystem::path& folder) {
  // The records file sits in the plugins folder itself, under the fixed name kSharedRecordsFile.
  return load_records_file<Shared>(folder / kSharedRecordsFile, read_shared);
}

Status save_shared_records(const std::filesystem::path& folder, const SharedRecords& records) {
  return save_records_file(folder / kSharedRecordsFile, records, write_shared);
}

void to_json(Json& out, const Shared& shared) {
  out = Json::object();
  out["path"] = shared.path;
  out["version"] = shared.version;
  out["url"] = shared.url;
  out["number"] = shared.number;
  out["date"] = shared.date;
}

}  // namespace odk::library
