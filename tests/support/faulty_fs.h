// A file system for fault injection: the real calls, except that the k-th call of the chosen
// kinds fails. In "stop" mode every call after that fails as well, so the files on disk are left as
// a crash at that moment would leave them. Put in place with fs::FileSystemOverride.
#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "util/fs.h"

namespace odk::testing {

enum class FsCall { kCreate, kWrite, kSync, kClose, kRename, kRemove, kLink, kSyncFolder };

class FaultyFileSystem : public fs::FileSystem {
 public:
  // Fails the `fail_at`-th call (counted from 1) among the `kinds`; 0 fails nothing and only
  // counts.
  FaultyFileSystem(std::set<FsCall> kinds, int fail_at, bool stop = false, int error = EIO)
      : kinds_(std::move(kinds)), fail_at_(fail_at), stop_(stop), error_(error) {}

  // How many calls of the chosen kinds were made.
  int count() const { return count_; }
  // Whether the failure happened.
  bool failed() const { return failed_; }

  int create(const std::filesystem::path& path, bool exclusive, int& fd) override {
    if (int err = fault(FsCall::kCreate)) return err;
    return FileSystem::create(path, exclusive, fd);
  }
  int write(int fd, std::string_view data, size_t& written) override {
    if (int err = fault(FsCall::kWrite)) return err;
    return FileSystem::write(fd, data, written);
  }
  int sync(int fd) override {
    if (int err = fault(FsCall::kSync)) return err;
    return FileSystem::sync(fd);
  }
  int close(int fd) override {
    // A descriptor is always closed, so that a stopped run leaks none.
    const int err = fault(FsCall::kClose);
    const int closed = FileSystem::close(fd);
    return err != 0 ? err : closed;
  }
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (int err = fault(FsCall::kRename)) return err;
    return FileSystem::rename(from, to);
  }
  int rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (int err = fault(FsCall::kRename)) return err;
    return FileSystem::rename_new(from, to);
  }
  int remove(const std::filesystem::path& path) override {
    if (int err = fault(FsCall::kRemove)) return err;
    return FileSystem::remove(path);
  }
  int link(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (int err = fault(FsCall::kLink)) return err;
    return FileSystem::link(from, to);
  }
  int sync_folder(const std::filesystem::path& dir) override {
    if (int err = fault(FsCall::kSyncFolder)) return err;
    return FileSystem::sync_folder(dir);
  }

 private:
  int fault(FsCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ && stop_) return error_;
    if (!kinds_.contains(call)) return 0;
    if (++count_ == fail_at_) {
      failed_ = true;
      return error_;
    }
    return 0;
  }

  std::set<FsCall> kinds_;
  int fail_at_;
  bool stop_;
  int error_;
  std::mutex mutex_;
  int count_ = 0;
  bool failed_ = false;
};

// Every call kind a writer makes.
inline const std::set<FsCall> kEveryFsCall = {FsCall::kCreate, FsCall::kWrite,     FsCall::kSync,
                                              FsCall::kClose,  FsCall::kRename,    FsCall::kRemove,
                                              FsCall::kLink,   FsCall::kSyncFolder};

// The shape of every fault sweep: `prepare` sets the files up, `run_with_fault(k)` runs the writer
// with the k-th call failing (0: none) and answers how many calls it counted, and `check` looks at
// the outcome. One run counts the calls; then one run for every k. Answers the number of failure
// points tried, and records it for the test report under `key` together with how many of those
// points left everything intact (no failure reported by `check`). With `every` above 1 only every
// such point is tried (the first and the last always), for writers with very many calls.
inline int sweep_failure_points(const std::string& key, bool stop,
                                const std::function<void()>& prepare,
                                const std::function<int(int k)>& run_with_fault,
                                const std::function<void(int k)>& check, int every = 1) {
  const ::testing::TestResult& result =
      *::testing::UnitTest::GetInstance()->current_test_info()->result();
  int total = 0;
  int tried = 0;
  int intact = 0;
  for (int k = 0; k == 0 || k <= total; ++k) {
    if (k > 1 && k < total && (k - 1) % every != 0) continue;
    if (k > 0) ++tried;
    const int parts_before = result.total_part_count();
    prepare();
    const int counted = run_with_fault(k);
    if (k == 0) total = counted;
    check(k);
    if (k > 0 && result.total_part_count() == parts_before) ++intact;
  }
  const std::string name = key + (stop ? " (stopped)" : " (answered)");
  ::testing::Test::RecordProperty(name + " failure points", total);
  ::testing::Test::RecordProperty(name + " intact", intact);
  if (tried == total)
    std::printf("[ fault    ] %s: %d failure points, %d intact\n", name.c_str(), total, intact);
  else
    std::printf("[ fault    ] %s: %d failure points, %d tried, %d intact\n", name.c_str(), total,
                tried, intact);
  return total;
}

// For a writer's fault-injection test: `prepare` sets the files up, `act` runs the writer with the
// faulty file system in place, and `check` looks at the outcome (k is the failed call, 0 for the
// run where nothing fails), as `sweep_failure_points` describes, under the writer's name.
inline int for_every_failure_point(std::string_view writer, const std::set<FsCall>& kinds,
                                   bool stop, const std::function<void()>& prepare,
                                   const std::function<void()>& act,
                                   const std::function<void(int k)>& check) {
  return sweep_failure_points(
      std::string(writer), stop, prepare,
      [&](int k) {
        FaultyFileSystem faulty(kinds, k, stop);
        fs::FileSystemOverride use(faulty);
        act();
        return faulty.count();
      },
      check);
}

}  // namespace odk::testing
