// The single-instance lock of the headless backend: names held in this process, plus names a
// test marks as held by another copy.

#include "platform/headless/headless_state.h"
#include "platform/single_instance.h"

namespace plat {

using headless::EventKind;
using headless::detail::GetState;
using headless::detail::Log;

struct SingleInstanceLock::Impl {
  std::string name;
  bool held = false;
};

SingleInstanceLock::SingleInstanceLock() : impl_(std::make_unique<Impl>()) {}
SingleInstanceLock::~SingleInstanceLock() { Release(); }

bool SingleInstanceLock::Acquire(const std::string& name) {
  auto& state = GetState();
  if (impl_->held || state.locks_here.count(name) || state.locks_elsewhere.count(name)) {
    Log(EventKind::LockRefused, name);
    return false;
  }
  state.locks_here.insert(name);
  impl_->name = name;
  impl_->held = true;
  Log(EventKind::LockAcquired, name);
  return true;
}

void SingleInstanceLock::Release() {
  if (!impl_->held) return;
  GetState().locks_here.erase(impl_->name);
  impl_->held = false;
  Log(EventKind::LockReleased, impl_->name);
}

}  // namespace plat
