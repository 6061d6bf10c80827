// File system access on Windows, through the wide APIs.
//
// Staging: the temporary is ".<name>.<random>.tmp" in the target's folder, created with
// CREATE_NEW and no sharing. An existing target that is a folder, read-only, hidden or system
// is refused, and so is one held open by a program that does not allow it to be deleted (it
// could not be renamed away at commit time).
// Committing: an existing target is renamed aside to ".<name>.<random>.bak", then the temporary
// is moved over it (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Undoing moves a backup
// back over its target, or deletes a target that did not exist before.

#include "platform/win32/win32_api.h"

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/files.h"
#include "platform/win32/utf16.h"

namespace plat {
namespace {

// Longest piece of the target's name kept in the temporary's name, so that the decorations
// cannot push a long name over the 255-character limit of a path component.
constexpr std::size_t kMaxNameInTemp = 200;

constexpr DWORD kRefusedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

AppError CannotCreate(const std::string& target) {
  return AppError(FormatMessage(msg::kCannotCreateFile, target));
}

std::size_t NameStart(const std::wstring& path) {
  auto sep = path.find_last_of(L"\\/:");
  return sep == std::wstring::npos ? 0 : sep + 1;
}

// A fresh, hidden name beside `target` ending in `suffix`; uniqueness is settled by the caller
// creating it exclusively and retrying.
std::wstring SiblingName(const std::wstring& target, const wchar_t* suffix) {
  static std::uint64_t counter = 0;
  LARGE_INTEGER ticks;
  ::QueryPerformanceCounter(&ticks);
  std::uint64_t mix = static_cast<std::uint64_t>(ticks.QuadPart) * 0x9E3779B97F4A7C15ull ^
                      (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^ ++counter;
  // Sixteen hex digits, formatted by hand: the printf family would add ~24 KB to the exe.
  wchar_t random[17];
  for (int i = 15; i >= 0; --i, mix >>= 4) random[i] = L"0123456789abcdef"[mix & 0xF];
  random[16] = L'\0';
  std::size_t start = NameStart(target);
  return target.substr(0, start) + L"." + target.substr(start, kMaxNameInTemp) + L"." + random +
         suffix;
}

enum class TargetState { kAbsent, kReplaceable, kRefused };

TargetState InspectTarget(const std::wstring& target) {
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? TargetState::kAbsent : TargetState::kRefused;
  }
  if (attributes & kRefusedAttributes) return TargetState::kRefused;
  // Opening it for deletion, sharing everything, fails when another program holds it open
  // without FILE_SHARE_DELETE, or when the user may not delete it.
  HANDLE h =
      ::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return TargetState::kRefused;
  ::CloseHandle(h);
  return TargetState::kReplaceable;
}

}  // namespace

bool FileExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(Utf8ToUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(Utf8ToUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct StagedFile::Impl {
  enum class State { kWriting, kFinished, kDiscarded, kCommitted };

  std::string target;
  std::wstring wide_target;
  std::wstring temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  State state = State::kWriting;

  void Close() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

StagedFile::StagedFile(const std::string& target_path) : impl_(std::make_unique<Impl>()) {
  impl_->target = target_path;
  impl_->wide_target = Utf8ToUtf16(target_path);
  const std::wstring& target = impl_->wide_target;
  // A path ending in a separator names a folder, never a file.
  if (NameStart(target) == target.size()) throw CannotCreate(target_path);
  if (InspectTarget(target) == TargetState::kRefused) throw CannotCreate(target_path);

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temp = SiblingName(target, L".tmp");
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      throw CannotCreate(target_path);
    }
    impl_->temp = std::move(temp);
    impl_->handle = h;
    return;
  }
  throw CannotCreate(target_path);
}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Write(const void* data, std::size_t count) {
  if (impl_->state != Impl::State::kWriting) throw AppError(msg::kStreamWriteError);
  auto* p = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!::WriteFile(impl_->handle, p, piece, &written, nullptr) || written == 0) {
      throw AppError(msg::kStreamWriteError);
    }
    p += written;
    count -= written;
  }
}

void StagedFile::Finish() {
  if (impl_->state == Impl::State::kFinished) return;
  if (impl_->state != Impl::State::kWriting) throw AppError(msg::kStreamWriteError);
  bool flushed = ::FlushFileBuffers(impl_->handle) != 0;
  bool closed = ::CloseHandle(impl_->handle) != 0;
  impl_->handle = INVALID_HANDLE_VALUE;
  if (!flushed || !closed) throw AppError(msg::kStreamWriteError);
  impl_->state = Impl::State::kFinished;
}

void StagedFile::Discard() {
  if (impl_->state == Impl::State::kCommitted || impl_->state == Impl::State::kDiscarded) return;
  impl_->Close();
  ::DeleteFileW(impl_->temp.c_str());
  impl_->state = Impl::State::kDiscarded;
}

const std::string& StagedFile::target_path() const { return impl_->target; }

namespace {

// One target's progress through a commit, so that it can be undone.
struct Swap {
  explicit Swap(StagedFile::Impl* f) : file(f) {}
  StagedFile::Impl* file;
  std::wstring backup;    // where the old target was moved; empty when there was none
  bool replaced = false;  // the temporary now stands at the target path
};

// Moves the existing target aside under a backup name. Returns false when it cannot.
bool MoveAside(Swap& swap) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring backup = SiblingName(swap.file->wide_target, L".bak");
    // Without MOVEFILE_REPLACE_EXISTING an existing name is never overwritten.
    if (::MoveFileExW(swap.file->wide_target.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
      swap.backup = std::move(backup);
      return true;
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

// Puts `swap`'s target back as it was. Best effort: this runs while a failure is reported.
void Undo(const Swap& swap) {
  const wchar_t* target = swap.file->wide_target.c_str();
  if (!swap.backup.empty()) {
    ::MoveFileExW(swap.backup.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  } else if (swap.replaced) {
    ::DeleteFileW(target);  // there was no old file: the new one goes
  }
}

}  // namespace

void CommitStagedFiles(std::span<StagedFile* const> files) {
  auto discard_all = [&] {
    for (StagedFile* f : files) f->Discard();
  };

  for (StagedFile* f : files) {
    auto state = f->impl_->state;
    if (state != StagedFile::Impl::State::kWriting && state != StagedFile::Impl::State::kFinished) {
      discard_all();
      throw AppError(msg::kStreamWriteError);
    }
  }
  try {
    for (StagedFile* f : files) f->Finish();
  } catch (...) {
    discard_all();
    throw;
  }

  std::vector<Swap> swaps;
  swaps.reserve(files.size());
  for (StagedFile* f : files) {
    Swap& swap = swaps.emplace_back(f->impl_.get());
    const std::wstring& target = f->impl_->wide_target;
    // The target may have changed since it was staged; check it again right before replacing.
    TargetState state = InspectTarget(target);
    bool ok = state != TargetState::kRefused;
    if (ok && state == TargetState::kReplaceable) ok = MoveAside(swap);
    if (ok) {
      ok = ::MoveFileExW(f->impl_->temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok) {
      for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) Undo(*it);
      // A temporary moved over its target is gone with the undo; the others are removed.
      for (Swap& s : swaps) {
        if (s.replaced) s.file->state = StagedFile::Impl::State::kDiscarded;
      }
      discard_all();
      throw CannotCreate(f->impl_->target);
    }
    swap.replaced = true;
    f->impl_->state = StagedFile::Impl::State::kCommitted;
  }

  for (Swap& s : swaps) {
    if (!s.backup.empty()) ::DeleteFileW(s.backup.c_str());
  }
}

}  // namespace plat
