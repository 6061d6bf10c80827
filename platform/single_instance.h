#pragma once
// The marker that only one copy of the program runs at a time.

#include <memory>
#include <string>

namespace plat {

class SingleInstanceLock {
 public:
  SingleInstanceLock();
  ~SingleInstanceLock();  // releases the lock if held
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Tries to become the one running copy under `name`. Returns false when another copy holds it
  // or the lock cannot be made at all. A copy that ended, however it ended, holds nothing.
  bool Acquire(const std::string& name);
  // Lets the next copy start. Does nothing when not held.
  void Release();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
