// Makes every file write past a few bytes fail (EFBIG) while an instance lives: a way to make a
// write or copy fail even when the tests run as root, which ignores permission bits.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace odk::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes = 8) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t previous_;
};

}  // namespace odk::testing
