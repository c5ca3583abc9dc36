// File-system helpers over POSIX calls, so that every failure keeps its errno.
#include "util/fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

namespace odk::fs {

namespace {

// The real system lives in a function-local static, so it is built once on first use from
// whichever thread asks first, and file_system() falls back to it whenever no override is in
// place.
FileSystem& real_file_system() {
  static FileSystem real;
  return real;
}

// The override in effect, or null for the real system; atomic so that a lookup from a worker
// thread reads a whole pointer while a test guard swaps it.
std::atomic<FileSystem*> current{nullptr};

// Loops because one write may take only part of the data: each round drops what was written and
// retries an interrupted call, so a 10-byte text taken as 6 then 4 bytes ends after two rounds.
// Any other errno ends the loop as an Io error, and empty data writes nothing.
Status write_all(int fd, std::string_view data) {
  FileSystem& system = file_system();
  while (!data.empty()) {
    size_t written = 0;
    const int err = system.write(fd, data, written);
    if (err == EINTR) continue;
    if (err != 0) return AppError::io_errno(err);
    data.remove_prefix(written);
  }
  return {};
}

// The dot in front, ".tmp" and the dash add six bytes to these ten, which begin checks against
// kTempNameExtra.
constexpr size_t kSuffixLength = 10;
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// Each thread keeps its own engine, seeded once from random_device, so concurrent writers draw
// names without sharing state; each of the ten characters is one of the 36 in kAlphabet.
std::string random_suffix() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::string out;
  for (size_t i = 0; i < kSuffixLength; ++i) out.push_back(kAlphabet[engine() % kAlphabet.size()]);
  return out;
}

// A bare file name such as "a.yaml" has no parent, so its folder is "."; that is where its
// temporary file is made and the folder synced after a rename.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

// Exclusive creation adds O_EXCL, so an existing file answers EEXIST; otherwise O_TRUNC empties
// it. Mode 0666 is reduced by the umask, and on failure fd keeps open's negative value.
int FileSystem::create(const std::filesystem::path& path, bool exclusive, int& fd) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  fd = ::open(path.c_str(), flags, 0666);
  return fd < 0 ? errno : 0;
}

int FileSystem::write(int fd, std::string_view data, size_t& written) {
  const ssize_t n = ::write(fd, data.data(), data.size());
  if (n < 0) return errno;
  written = static_cast<size_t>(n);
  return 0;
}

int FileSystem::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int FileSystem::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int FileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// AT_FDCWD makes relative paths resolve from the current folder, as ::rename does.
int FileSystem::rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                          : errno;
}

int FileSystem::remove(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int FileSystem::link(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Opens the folder itself and fsyncs it, which is what makes a rename's new entry durable; the
// close result is ignored and only the sync's errno is answered.
int FileSystem::sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

FileSystem& file_system() {
  FileSystem* replaced = current.load();
  return replaced != nullptr ? *replaced : real_file_system();
}

// Keeps the pointer it replaced so that nested guards restore in reverse order; the destructor
// stores it back, null included, which returns to the real system.
FileSystemOverride::FileSystemOverride(FileSystem& replacement)
    : previous_(current.exchange(&replacement)) {}

FileSystemOverride::~FileSystemOverride() { current.store(previous_); }

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

// The moved-from object gets fd -1 and done true, so its destructor's discard does nothing and
// only one object ever owns the temporary file.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      done_(std::exchange(other.done_, true)) {}

// Discards this object's own unfinished temporary file before taking the other's, so assigning
// over it does not leave the file behind.
AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = std::exchange(other.fd_, -1);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  // done_ is set before any call, so discard acts at most once. After publish or release it is
  // already true, so a published or handed-over file is never removed. Close and unlink errors are
  // ignored.
  if (done_) return;
  done_ = true;
  FileSystem& system = file_system();
  if (fd_ >= 0) system.close(std::exchange(fd_, -1));
  system.remove(temp_);
}

// Every failing step goes through here so that the temporary file is gone before the error reaches
// the caller; afterwards the object is done and later calls answer EBADF.
Status AtomicFile::fail(AppError error) {
  discard();
  return error;
}

Result<AtomicFile> AtomicFile::begin(const std::filesystem::path& target, TempName naming) {
  const std::filesystem::path dir = folder_of(target);
  // Example: "/c/settings.yaml" gives "/c/.settings.yaml.tmp", or that name plus "-" and ten
  // characters. It lies in the target's own folder, so the final rename stays within one folder.
  const std::string base = "." + target.filename().string() + ".tmp";
  static_assert(1 + 4 + 1 + kSuffixLength == kTempNameExtra);
  FileSystem& system = file_system();
  // The fixed name is truncated when it exists, so a file left by an earlier stopped writer is
  // reused rather than refused.
  if (naming == TempName::kFixed) {
    const std::filesystem::path temp = dir / base;
    int fd = -1;
    if (const int err = system.create(temp, false, fd); err != 0) return AppError::io_errno(err);
    return AtomicFile(target, temp, fd);
  }
  // Exclusive creation makes a name clash answer EEXIST, and then another name is drawn; any other
  // errno ends at once, and sixteen clashes in a row end with EEXIST.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path temp = dir / (base + "-" + random_suffix());
    int fd = -1;
    const int err = system.create(temp, true, fd);
    if (err == 0) return AtomicFile(target, temp, fd);
    if (err != EEXIST) return AppError::io_errno(err);
  }
  return AppError::io_errno(EEXIST);
}

Status AtomicFile::write(std::string_view data) {
  // EBADF answers a write after flush, publish, release or an earlier failure; a failed write
  // discards the temporary file, so the object cannot be written again.
  if (done_ || fd_ < 0) return AppError::io_errno(EBADF);
  if (Status written = write_all(fd_, data); !written.ok()) return fail(std::move(written).error());
  return {};
}

Status AtomicFile::flush() {
  if (done_ || fd_ < 0) return AppError::io_errno(EBADF);
  FileSystem& system = file_system();
  // The content is synced before the close, so the bytes are on disk before any rename makes them
  // visible; fd_ is set to -1 before close is called, so discard never closes it a second time.
  if (const int err = system.sync(fd_); err != 0) return fail(AppError::io_errno(err));
  const int err = system.close(std::exchange(fd_, -1));
  if (err != 0) return fail(AppError::io_errno(err));
  return {};
}

Status AtomicFile::publish() {
  if (done_) return AppError::io_errno(EBADF);
  // Flushes only while the descriptor is still open, so both commit, which has flushed already,
  // and a direct publish work. A failed rename removes the temporary file and leaves the target as
  // it was.
  if (fd_ >= 0) ODK_TRY(flush());
  FileSystem& system = file_system();
  if (const int err = system.rename(temp_, target_); err != 0) return fail(AppError::io_errno(err));
  // Marked done right after the rename, because temp_ no longer names a file and must not be
  // unlinked by the destructor.
  done_ = true;
  // The new content is in place; a folder that cannot be synced does not undo that.
  system.sync_folder(folder_of(target_));
  return {};
}

std::filesystem::path AtomicFile::release() {
  // Closes any descriptor still open without syncing it; from here on, removing or renaming the
  // temporary file is the caller's job.
  if (fd_ >= 0) file_system().close(std::exchange(fd_, -1));
  done_ = true;
  return temp_;
}

Status AtomicFile::commit() {
  ODK_TRY(flush());
  return publish();
}

Status create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  // create_directories reports through the error_code instead of throwing.
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::io(ec);
  return {};
}

namespace {

// Reads the whole file into `out` when it holds at most `limit` bytes; false when it holds more.
Result<bool> read_into(const std::filesystem::path& path, size_t limit, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::io_errno(errno);
  struct stat st {};
  // A folder can be opened read-only, so it is caught here as EISDIR rather than failing at the
  // first read. When fstat fails, st stays zeroed and the file is read as one of unknown size.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return AppError::io_errno(EISDIR);
  }
  const size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // A file whose reported size is already over the limit answers false without reading a byte.
  if (size > limit) {
    ::close(fd);
    return false;
  }
  // Read straight into the text, sized to the file and one byte more, so that the end is seen by
  // the second read without a buffer between. A file that says no size (those of /proc) or grows
  // meanwhile makes room as it comes, up to one byte past the limit.
  const size_t most = limit == SIZE_MAX ? limit : limit + 1;
  // Example: a 100-byte file with limit 1000 gets a 101-byte text. The first read fills 100 bytes
  // and the second returns 0 into the spare byte, so no resize happens. A file reporting size 0
  // starts at 4096 bytes or limit + 1, whichever is less.
  out.assign(size == 0 ? std::min<size_t>(4096, most) : size + 1, '\0');
  size_t used = 0;
  for (;;) {
    // A full text grows to twice its size (at least 64 KiB) but never past limit + 1. Once that
    // many bytes are held, reading stops, since the extra byte already shows the file is over the
    // limit.
    if (used == out.size()) {
      if (used >= most) break;
      out.resize(std::min(std::max(out.size() * 2, size_t{65536}), most));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      // An interrupted read is retried; errno is copied before close can change it.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return AppError::io_errno(err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  // Example with limit 10: ten bytes read is whole, eleven answers false. This happens only for a
  // file that grew past its reported size while being read.
  if (used > limit) return false;
  out.resize(used);
  return true;
}

}  // namespace

Result<std::optional<std::string>> read_file_within(const std::filesystem::path& path,
                                                    size_t limit) {
  std::string out;
  ODK_ASSIGN_OR_RETURN(const bool whole, read_into(path, limit, out));
  // Over the limit is an empty optional, not an error, so callers can tell it apart from a failed
  // read.
  if (!whole) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  // With SIZE_MAX as the limit, `most` stays SIZE_MAX and neither limit check can fire, so the
  // flag is always true and is ignored.
  ODK_TRY(read_into(path, SIZE_MAX, out));
  return out;
}

// Writes in place, so a failure midway leaves the file truncated or partly written, unlike
// write_atomic. A close error is reported only when the writing succeeded, so the first error is
// the one returned.
Status write_file(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return AppError::io_errno(errno);
  Status written = write_all(fd, data);
  if (::close(fd) != 0 && written.ok()) return AppError::io_errno(errno);
  return written;
}

Status write_atomic(const std::filesystem::path& path, std::string_view data) {
  // On every early return the AtomicFile's destructor removes the temporary file.
  ODK_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::begin(path));
  ODK_TRY(file.write(data));
  return file.commit();
}

Status rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  FileSystem& system = file_system();
  // The rename replaces whatever is at `to`. Once it has happened, a folder that cannot be synced
  // is ignored.
  if (const int err = system.rename(from, to); err != 0) return AppError::io_errno(err);
  system.sync_folder(folder_of(to));
  return {};
}

Status move_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  FileSystem& system = file_system();
  // The no-replace rename comes first. Any answer other than EXDEV, whether success or an error
  // such as EEXIST, ends here; only a move across file systems falls through to copying.
  if (const int err = system.rename_new(from, to); err != EXDEV) {
    if (err != 0) return AppError::io_errno(err);
    system.sync_folder(folder_of(to));
    return {};
  }
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return AppError::io_errno(errno);
  // Closes the source on every return below, including those made by ODK_TRY and
  // ODK_ASSIGN_OR_RETURN.
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { ::close(fd); }
  } close_in{in};
  // The copy goes into a unique temporary file in `to`'s folder, so that the final rename stays
  // within that folder.
  ODK_ASSIGN_OR_RETURN(AtomicFile copy, AtomicFile::begin(to));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io_errno(errno);
    if (n == 0) break;
    ODK_TRY(copy.write(std::string_view(buffer, static_cast<size_t>(n))));
  }
  ODK_TRY(copy.flush());
  // Taking the file out of AtomicFile's hands lets the final step be a no-replace rename done
  // here; publish would replace an entry at `to`.
  const std::filesystem::path temp = copy.release();
  // When something appeared at `to` during the copy, this answers EEXIST and the temporary file is
  // removed, so `from` stays and `to` is not replaced.
  if (const int err = system.rename_new(temp, to); err != 0) {
    system.remove(temp);
    return AppError::io_errno(err);
  }
  system.sync_folder(folder_of(to));
  // Both copies must never stay: when the original cannot go, neither does the new one.
  if (const int err = system.remove(from); err != 0) {
    system.remove(to);
    return AppError::io_errno(err);
  }
  return {};
}

Status sync_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::io_errno(errno);
  FileSystem& system = file_system();
  // Only the sync's errno is answered; the close result is ignored.
  const int err = system.sync(fd);
  ::close(fd);
  if (err != 0) return AppError::io_errno(err);
  return {};
}

bool is_temp_name(std::string_view file_name,
                  const std::function<bool(std::string_view)>& target_name) {
  if (!file_name.starts_with('.')) return false;
  std::string_view rest = file_name.substr(1);
  // The unique form is tried first: the last ".tmp-" must be followed by exactly ten characters,
  // all from kAlphabet, with a non-empty name before it. For example, ".a.yaml.tmp-0123456789"
  // checks "a.yaml". A name that is not of this form is still tried as the fixed form below.
  if (const size_t dash = rest.rfind(".tmp-");
      dash != std::string_view::npos && rest.size() - dash == 5 + kSuffixLength) {
    const std::string_view suffix = rest.substr(dash + 5);
    if (suffix.find_first_not_of(kAlphabet) == std::string_view::npos)
      return dash > 0 && target_name(rest.substr(0, dash));
  }
  // Requiring more than four characters keeps the name before ".tmp" non-empty: ".x.tmp" checks
  // "x", while "..tmp" is refused.
  if (rest.size() > 4 && rest.ends_with(".tmp"))
    return target_name(rest.substr(0, rest.size() - 4));
  return false;
}

size_t remove_stale_temps(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view)>& target_name) {
  size_t removed = 0;
  std::error_code ec;
  // Listing errors end the scan quietly: a folder that cannot be opened gives 0, and an error
  // while advancing stops with the count so far.
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::error_code type_error;
    // is_regular_file follows links, so the is_symlink test is what skips a link to a regular
    // file; an entry whose type cannot be read is skipped as well.
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
    if (!is_temp_name(name, target_name)) continue;
    if (file_system().remove(it->path()) == 0) ++removed;
  }
  return removed;
}

Result<bool> exists(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing. A path through a
  // regular file (ENOTDIR) counts as absent.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return AppError::io_errno(errno);
}

// Example: "/a/b/c" is inside "/a/b", while "/a/b" itself is not, since no component follows the
// folder's, and neither is "/a/b/../x".
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  if (p == path.end()) return false;
  for (; p != path.end(); ++p)
    if (*p == "..") return false;
  return true;
}

}  // namespace odk::fs
