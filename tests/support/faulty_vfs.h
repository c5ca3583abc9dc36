// Fault injection below the database engine: a shim over SQLite's default file layer (VFS) that
// passes every call on, except that the k-th write, sync or truncate of a database, journal or
// log file fails. In "stop" mode every such call after it fails as well, so the files are left as
// a crash at that moment would leave them. The fault file system sees only the program's own
// calls; this one sees the files the engine writes itself.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <set>

#include "support/faulty_fs.h"

namespace odk::testing {

enum class DbCall { kWrite, kSync, kTruncate };

inline const std::set<DbCall> kEveryDbCall = {DbCall::kWrite, DbCall::kSync, DbCall::kTruncate};

// Registered as the default file layer while it lives: connections opened meanwhile write through
// it, and none of them may outlive it.
class FaultyVfs {
 public:
  // Fails the `fail_at`-th call (from 1) among `kinds`; 0 fails nothing and only counts.
  FaultyVfs(std::set<DbCall> kinds, int fail_at, bool stop = false)
      : kinds_(std::move(kinds)), fail_at_(fail_at), stop_(stop) {
    real_ = sqlite3_vfs_find(nullptr);
    std::memset(&vfs_, 0, sizeof vfs_);
    vfs_.iVersion = 2;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.mxPathname = real_->mxPathname;
    vfs_.zName = "odk-faulty";
    vfs_.pAppData = this;
    vfs_.xOpen = &FaultyVfs::open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync_dir) {
      return self(v)->real_->xDelete(self(v)->real_, name, sync_dir);
    };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return self(v)->real_->xAccess(self(v)->real_, name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return self(v)->real_->xFullPathname(self(v)->real_, name, n, out);
    };
    vfs_.xDlOpen = real_->xDlOpen;
    vfs_.xDlError = real_->xDlError;
    vfs_.xDlSym = real_->xDlSym;
    vfs_.xDlClose = real_->xDlClose;
    vfs_.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
      return self(v)->real_->xRandomness(self(v)->real_, n, out);
    };
    vfs_.xSleep = [](sqlite3_vfs* v, int us) { return self(v)->real_->xSleep(self(v)->real_, us); };
    vfs_.xCurrentTime = [](sqlite3_vfs* v, double* out) {
      return self(v)->real_->xCurrentTime(self(v)->real_, out);
    };
    vfs_.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
      return self(v)->real_->xGetLastError(self(v)->real_, n, out);
    };
    vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
      return self(v)->real_->xCurrentTimeInt64(self(v)->real_, out);
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultyVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  FaultyVfs(const FaultyVfs&) = delete;
  FaultyVfs& operator=(const FaultyVfs&) = delete;

  int count() const { return count_; }
  bool failed() const { return failed_; }

 private:
  // Our part of an open file, followed in the same allocation by the real layer's.
  struct File {
    sqlite3_file base;
    FaultyVfs* owner;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static FaultyVfs* self(sqlite3_vfs* v) { return static_cast<FaultyVfs*>(v->pAppData); }
  static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  bool fault(DbCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ && stop_) return true;
    if (!kinds_.contains(call)) return false;
    if (++count_ == fail_at_) {
      failed_ = true;
      return true;
    }
    return false;
  }

  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    FaultyVfs* owner = self(v);
    File* ours = file(f);
    ours->owner = owner;
    ours->base.pMethods = nullptr;
    const int rc = owner->real_->xOpen(owner->real_, name, ours->real(), flags, out_flags);
    if (ours->real()->pMethods != nullptr) {
      owner->methods_once(ours->real()->pMethods);
      ours->base.pMethods = &owner->methods_;
    }
    return rc;
  }

  // The real file's methods, with the three that write wrapped; made once, from the first file.
  void methods_once(const sqlite3_io_methods* real) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (methods_.xClose != nullptr) return;
    methods_ = *real;
    methods_.iVersion = real->iVersion;
    methods_.xClose = [](sqlite3_file* f) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xClose(r);
    };
    methods_.xRead = [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xRead(r, out, n, at);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
      if (file(f)->owner->fault(DbCall::kWrite)) return SQLITE_IOERR_WRITE;
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xWrite(r, data, n, at);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      if (file(f)->owner->fault(DbCall::kTruncate)) return SQLITE_IOERR_TRUNCATE;
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xTruncate(r, size);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      if (file(f)->owner->fault(DbCall::kSync)) return SQLITE_IOERR_FSYNC;
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xSync(r, flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* out) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xFileSize(r, out);
    };
    methods_.xLock = [](sqlite3_file* f, int level) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xLock(r, level);
    };
    methods_.xUnlock = [](sqlite3_file* f, int level) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xUnlock(r, level);
    };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xCheckReservedLock(r, out);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xFileControl(r, op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xSectorSize(r);
    };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      sqlite3_file* r = file(f)->real();
      return r->pMethods->xDeviceCharacteristics(r);
    };
    if (real->iVersion >= 2) {
      methods_.xShmMap = [](sqlite3_file* f, int region, int size, int extend,
                            void volatile** out) {
        sqlite3_file* r = file(f)->real();
        return r->pMethods->xShmMap(r, region, size, extend, out);
      };
      methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        sqlite3_file* r = file(f)->real();
        return r->pMethods->xShmLock(r, offset, n, flags);
      };
      methods_.xShmBarrier = [](sqlite3_file* f) {
        sqlite3_file* r = file(f)->real();
        r->pMethods->xShmBarrier(r);
      };
      methods_.xShmUnmap = [](sqlite3_file* f, int remove) {
        sqlite3_file* r = file(f)->real();
        return r->pMethods->xShmUnmap(r, remove);
      };
    }
    if (real->iVersion >= 3) {
      // Memory-mapped pages are only read through; without them every read comes through here.
      methods_.iVersion = 2;
      methods_.xFetch = nullptr;
      methods_.xUnfetch = nullptr;
    }
  }

  std::set<DbCall> kinds_;
  int fail_at_;
  bool stop_;
  std::mutex mutex_;
  int count_ = 0;
  bool failed_ = false;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
};

// The sweep of `for_every_failure_point` with the failures below the database engine: one run
// counts the engine's calls of `kinds`, then one run fails each of them in turn (or every
// `every`-th of them, as `sweep_failure_points` says).
inline int for_every_db_failure_point(std::string_view writer, const std::set<DbCall>& kinds,
                                      bool stop, const std::function<void()>& prepare,
                                      const std::function<void()>& act,
                                      const std::function<void(int k)>& check, int every = 1) {
  return sweep_failure_points(
      std::string(writer) + " (database engine)", stop, prepare,
      [&](int k) {
        FaultyVfs faulty(kinds, k, stop);
        act();
        return faulty.count();
      },
      check, every);
}

}  // namespace odk::testing
