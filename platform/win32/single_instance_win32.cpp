// The single-instance marker: a named mutex owned by the running copy.

#include "platform/single_instance.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_api.h"

namespace plat {

struct SingleInstanceLock::Impl {
  HANDLE mutex = nullptr;
  bool held = false;
};

SingleInstanceLock::SingleInstanceLock() : impl_(std::make_unique<Impl>()) {}

SingleInstanceLock::~SingleInstanceLock() {
  Release();
  if (impl_->mutex) CloseHandle(impl_->mutex);
}

bool SingleInstanceLock::Acquire(const std::string& name) {
  const std::wstring wname = Utf8ToUtf16(name);
  SetLastError(0);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, wname.c_str());
  // Any error, ERROR_ALREADY_EXISTS among them, means this copy is not the one. The handle of
  // an existing mutex is left for the system to close at process exit.
  if (GetLastError() != 0 || !mutex) return false;
  impl_->mutex = mutex;
  impl_->held = true;
  return true;
}

void SingleInstanceLock::Release() {
  if (!impl_->held) return;
  ReleaseMutex(impl_->mutex);
  impl_->held = false;
}

}  // namespace plat
