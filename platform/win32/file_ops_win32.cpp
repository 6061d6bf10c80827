// File system operations on Windows, through the wide APIs.
//
// Staged files are created with CREATE_NEW and no sharing. A target that is a folder,
// read-only, hidden or system may not be replaced, and neither may one held open by a program
// that does not allow it to be deleted (it could not be renamed away at commit time). Renames
// are MoveFileExW with MOVEFILE_WRITE_THROUGH, so each is on the disk when it returns and a
// folder needs no sync of its own. There are no hard links here: the commit renames an old
// target aside to keep it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_api.h"

namespace plat {
namespace {

using Status = FileOps::Status;

constexpr DWORD kRefusedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

Status FromError(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Status::kExists;
    case ERROR_FILE_NOT_FOUND:
      return Status::kNotFound;
    default:
      return Status::kFailed;
  }
}

HANDLE ToHandle(FileOps::Handle file) { return reinterpret_cast<HANDLE>(file); }

class Win32FileOps final : public FileOps {
 public:
  std::size_t NameStart(const std::string& path) const override {
    const auto sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? 0 : sep + 1;
  }

  Target InspectTarget(const std::string& path) override {
    const std::wstring wide = Utf8ToUtf16(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Target::kAbsent : Target::kRefused;
    }
    if (attributes & kRefusedAttributes) return Target::kRefused;
    // Opening it for deletion, sharing everything, fails when another program holds it open
    // without FILE_SHARE_DELETE, or when the user may not delete it.
    HANDLE h =
        ::CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Target::kRefused;
    ::CloseHandle(h);
    return Target::kReplaceable;
  }

  Status CreateExclusive(const std::string& path, const std::string& /*like*/,
                         Handle* file) override {
    HANDLE h = ::CreateFileW(Utf8ToUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FromError(::GetLastError());
    *file = reinterpret_cast<Handle>(h);
    return Status::kOk;
  }

  bool Write(Handle file, const void* data, std::size_t count) override {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
      const DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
      DWORD written = 0;
      if (!::WriteFile(ToHandle(file), p, piece, &written, nullptr) || written == 0) return false;
      p += written;
      count -= written;
    }
    return true;
  }

  bool FlushAndClose(Handle file) override {
    const bool flushed = ::FlushFileBuffers(ToHandle(file)) != 0;
    const bool closed = ::CloseHandle(ToHandle(file)) != 0;
    return flushed && closed;
  }

  void Close(Handle file) override { ::CloseHandle(ToHandle(file)); }

  Status ReadSmallFile(const std::string& path, std::size_t limit, std::string* contents) override {
    HANDLE h = ::CreateFileW(Utf8ToUtf16(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::kNotFound
                                                                            : Status::kFailed;
    }
    Status status = Status::kOk;
    LARGE_INTEGER size;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > limit) {
      status = Status::kFailed;
    }
    contents->clear();
    char buffer[4096];
    while (status == Status::kOk) {
      DWORD read = 0;
      if (!::ReadFile(h, buffer, sizeof buffer, &read, nullptr)) status = Status::kFailed;
      if (status != Status::kOk || read == 0) break;
      if (contents->size() + read > limit) status = Status::kFailed;
      contents->append(buffer, read);
    }
    ::CloseHandle(h);
    return status;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (::MoveFileExW(Utf8ToUtf16(from).c_str(), Utf8ToUtf16(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::kOk;
    }
    return FromError(::GetLastError());
  }

  Status Link(const std::string& /*existing*/, const std::string& /*link*/) override {
    return Status::kUnsupported;
  }

  Status Remove(const std::string& path) override {
    return ::DeleteFileW(Utf8ToUtf16(path).c_str()) ? Status::kOk : FromError(::GetLastError());
  }

  bool SyncFolder(const std::string& /*folder*/) override { return true; }

  bool ListFolder(const std::string& folder, std::vector<std::string>* names) override {
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW(Utf8ToUtf16(folder + "*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    names->clear();
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names->push_back(Utf16ToUtf8(name));
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return true;
  }
};

}  // namespace

FileOps& NativeFileOps() {
  static Win32FileOps ops;
  return ops;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Utf8ToUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Utf8ToUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace plat
