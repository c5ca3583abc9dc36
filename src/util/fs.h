// File-system helpers: reading, writing in place, crash-safe replacement, and folder creation.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace odk::fs {

// Creates the folder and every missing parent (mode 0777 before the umask). An existing folder is
// fine.
Status create_dirs(const std::filesystem::path& dir);

// Reads the whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// Reads the whole file when it holds at most `limit` bytes; none when it holds more, told by the
// open file's size and, for one that grows meanwhile, by reading no more than one byte past the
// limit.
Result<std::optional<std::string>> read_file_within(const std::filesystem::path& path,
                                                    size_t limit);

// Writes the file in place (created or truncated).
Status write_file(const std::filesystem::path& path, std::string_view data);

// The calls through which every crash-safe writer reaches the disk, as one seam: the real system
// by default, while a test may put in one that fails a chosen call. Each call answers 0 or the
// errno of its failure. Implementations must be safe to call from any thread.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `path` for writing: created, or truncated when it exists and `exclusive` is false.
  virtual int create(const std::filesystem::path& path, bool exclusive, int& fd);
  // Writes some of `data`; `written` says how much (a short write is no failure).
  virtual int write(int fd, std::string_view data, size_t& written);
  virtual int sync(int fd);
  virtual int close(int fd);
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Renames only when nothing is at `to` (EEXIST otherwise, and nothing changes); EXDEV when the
  // two lie on different file systems.
  virtual int rename_new(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual int remove(const std::filesystem::path& path);
  // Gives the file at `from` the second name `to`; EEXIST when something is there already (it is
  // never replaced).
  virtual int link(const std::filesystem::path& from, const std::filesystem::path& to);
  // Makes the folder's entries (a rename into it) durable.
  virtual int sync_folder(const std::filesystem::path& dir);
};

// The file system in use: the real one unless a test has put another in place.
FileSystem& file_system();

// Puts `replacement` in place of the file system in use for the guard's lifetime (tests only;
// the replacement must outlive the guard, and guards must not overlap across threads).
class FileSystemOverride {
 public:
  explicit FileSystemOverride(FileSystem& replacement);
  ~FileSystemOverride();
  FileSystemOverride(const FileSystemOverride&) = delete;
  FileSystemOverride& operator=(const FileSystemOverride&) = delete;

 private:
  FileSystem* previous_;
};

// A file that replaces `target` only when it is complete: the bytes go to a temporary file beside
// the target, are flushed and synced, and the temporary file is then renamed over the target and
// the folder synced. Until `commit` succeeds the target is untouched; a failure at any step, or
// destruction before the commit, closes and removes the temporary file. Move-only.
class AtomicFile {
 public:
  // The bytes a unique temporary name adds to its target's name; a target name must leave room
  // for them within the file system's limit.
  static constexpr size_t kTempNameExtra = 16;

  enum class TempName {
    kUnique,  // ".{name}.tmp-" and ten random letters or digits, created exclusively
    kFixed,   // ".{name}.tmp", created or truncated
  };

  // Creates the temporary file; the target's folder must exist.
  static Result<AtomicFile> begin(const std::filesystem::path& target,
                                  TempName naming = TempName::kUnique);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Status write(std::string_view data);
  // Syncs and closes the temporary file (the first half of `commit`).
  Status flush();
  // Renames the temporary file over the target and syncs the folder, flushing first when that
  // has not been done (the second half of `commit`).
  Status publish();
  Status commit();
  // After `flush`: gives the complete temporary file up to the caller, who renames it later; it is
  // no longer removed. Answers its path.
  std::filesystem::path release();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp() const { return temp_; }

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd);
  Status fail(AppError error);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool done_ = false;
};

// Writes through an `AtomicFile` with a unique temporary name. On any failure the target keeps its
// old content and the temporary file is removed. The folder must exist.
Status write_atomic(const std::filesystem::path& path, std::string_view data);

// Renames through the file system in use and syncs the destination's folder.
Status rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the file at `from` to the new name `to`, never replacing an entry there (EEXIST). Across
// file systems (EXDEV) the bytes are copied into a temporary file beside `to`, synced and given
// the name `to`, and only then is `from` removed; a copy that fails leaves `from` as it was and
// nothing at `to`.
Status move_file_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Syncs an existing file's content to disk (for files written by a library, before their rename).
Status sync_file(const std::filesystem::path& path);

// True for the names of the temporary files this program's writers leave behind when they are
// stopped: ".{name}.tmp" and ".{name}.tmp-" followed by ten letters or digits, where `name`
// satisfies `target_name`.
bool is_temp_name(std::string_view file_name,
                  const std::function<bool(std::string_view)>& target_name);

// Removes, from the folder itself (not below it), the regular files whose names pass
// `is_temp_name`. Errors are ignored: what cannot be removed stays. Answers how many went.
size_t remove_stale_temps(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view)>& target_name);

// True when something (of any type) exists at the path; errors count as "exists" only if stat
// could not tell, in which case the error is returned.
Result<bool> exists(const std::filesystem::path& path);

// True when `path` lies below `folder`, compared component by component (so "/a/b-x" is not inside
// "/a/b"), and no component after the folder's is "..". Nothing is resolved on disk.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace odk::fs
