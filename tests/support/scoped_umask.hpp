#pragma once

#include <sys/stat.h>

namespace lumenwick::test {

// Sets the process's file-creation mask for one scope, so that a test of file modes sees the
// same mask on every machine.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(m_previous); }

 private:
  mode_t m_previous;
};

}  // namespace lumenwick::test
