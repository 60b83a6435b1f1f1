// Replaces the C library's fsync in a test executable so a test can make the flush step fail.
// Include it in exactly one file of the executable.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace velmora::testing {
inline std::atomic<int> fsync_fail_errno{0};  // 0: pass through
}

extern "C" int fsync(int fd) {
  if (int e = velmora::testing::fsync_fail_errno.load()) {
    errno = e;
    return -1;
  }
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}
