// File system operations on Windows, through the wide APIs.
//
// Staged files are created with CREATE_NEW and no sharing. A target that is a folder,
// read-only, hidden or system may not be replaced, and neither may one held open by a program
// that does not allow it to be deleted (it could not be renamed away at commit time). Renames
// are MoveFileExW with MOVEFILE_WRITE_THROUGH, so each is on the disk when it returns and a
// folder needs no sync of its own.
//
// A staged file takes on, when it is created, what the file it will replace would have kept
// had it been rewritten in place: its security descriptor (owner, where this user may give it,
// group and access list, explicit and inherited entries and the list's flags as they are: both
// files are in one folder, so they inherit alike), its creation time, and the attributes a
// rewrite keeps, with the archive attribute set as a rewrite sets it. All of it is on the
// staged file before the commit starts, so the commit stays a series of renames. What cannot
// be read or set is left as on any new file in the folder, as the permission bits on POSIX.
//
// Hard links are CreateHardLinkW (NTFS has them; FAT and most network shares do not, and the
// commit then renames the old target aside instead). A link is not written through as the
// renames are; NTFS logs changes to names in order, so the write-through rename that follows
// it carries it to the disk, and a link lost before then leaves the target where it was.
//
// A folder's lock is a file in the folder itself, ".updater.lock", open with no sharing at all
// and deleted when it is closed: its open handle is the lock. Only a user who may write the
// folder can make it, so nobody who merely knows the folder's path can take the lock first (a
// name in a namespace that every user shares could be made first, as another kind of object or
// with rights that shut us out). Every way of naming one folder reaches the one file. A file
// left there by nobody's run (planted, or kept by a file system that does not delete on close)
// is simply opened and taken over; one that another run holds open refuses us until that run
// closes it, or ends, when the OS closes it and deletes it. Being a handle, not a thread's
// ownership, the lock may be taken on one thread and given back on another.
//
// The lock also pins the folder: while it is held, a handle on the folder itself is open without
// FILE_SHARE_DELETE (and with FILE_LIST_DIRECTORY, since a handle with no access to the data is
// never checked against sharing), so that the folder can be neither renamed nor deleted, and so
// not replaced by a junction to somewhere else between the checks of a run and its writes. A
// folder that is itself a link or junction, or whose path as given reaches it through one at its
// last component, is refused.

#include <cstdint>
#include <functional>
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

Status::Code CodeOf(DWORD error) {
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

// The failure of `operation` on `path` (and `to`) that GetLastError() value `error` reports,
// with the code given.
Status FromError(Status::Code code, DWORD error, const char* operation, const std::string& path,
                 const std::string& to = std::string()) {
  return Status::FromOs(code, operation, path, static_cast<int>(error), to);
}

// The same with the code that the error itself says.
Status FromError(DWORD error, const char* operation, const std::string& path,
                 const std::string& to = std::string()) {
  return FromError(CodeOf(error), error, operation, path, to);
}

// Nothing at the path: the name, or a folder on the way to it, is missing.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The user this process runs as (its token's), read once; empty when it cannot be read.
const std::vector<std::uint8_t>& ProcessUserSid() {
  static const std::vector<std::uint8_t> sid = [] {
    std::vector<std::uint8_t> out;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<std::uint8_t> buffer(needed);
    if (needed != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
      const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
      out.assign(static_cast<const std::uint8_t*>(user),
                 static_cast<const std::uint8_t*>(user) + ::GetLengthSid(user));
    }
    ::CloseHandle(token);
    return out;
  }();
  return sid;
}

// True when the open file `h` belongs to this user: its owner is the process's user, or the
// Administrators group (the owner of what an elevated process creates), or SYSTEM. Another
// user's file in a folder that every user may write is not ours to move.
bool OwnedByThisUser(HANDLE h) {
  DWORD needed = 0;
  ::GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<std::uint8_t> descriptor(needed);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, descriptor.data(), needed,
                                 &needed) ||
      !::GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || owner == nullptr ||
      !::IsValidSid(owner)) {
    return false;
  }
  if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
      ::IsWellKnownSid(owner, WinLocalSystemSid)) {
    return true;
  }
  const std::vector<std::uint8_t>& user = ProcessUserSid();
  return !user.empty() && ::EqualSid(owner, const_cast<std::uint8_t*>(user.data()));
}

// The attributes that a file rewritten in place keeps and that can be given to a new one.
// (Read-only, hidden and system targets are refused; compression and encryption cannot be set
// this way, and the new file has what the folder gives every new file.)
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the new file `file`, open with WRITE_DAC and WRITE_OWNER, the security descriptor of the
// file `source`. Giving it an owner other than this user needs a privilege that most users
// lack: the file then keeps this user as its owner, and the rest is still given.
void CopySecurity(HANDLE source, HANDLE file) {
  const SECURITY_INFORMATION all =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  ::GetKernelObjectSecurity(source, all, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<unsigned char> descriptor(needed);
  if (!::GetKernelObjectSecurity(source, all, descriptor.data(), needed, &needed)) return;
  if (::SetKernelObjectSecurity(file, all, descriptor.data())) return;
  if (::SetKernelObjectSecurity(file, GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                descriptor.data())) {
    return;
  }
  ::SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor.data());
}

// Gives the new file `file` the creation time and the kept attributes of the file `source`.
void CopyCreationAndAttributes(HANDLE source, HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(source, &info)) return;
  FILE_BASIC_INFO basic{};  // a time of zero is left as it is
  basic.CreationTime.LowPart = info.ftCreationTime.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(info.ftCreationTime.dwHighDateTime);
  basic.FileAttributes = (info.dwFileAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

// Gives the new file `file` what the file `like` has that a rewrite in place would keep.
void CopyKeptMetadata(const std::wstring& like, HANDLE file, bool with_security) {
  HANDLE source = ::CreateFileW(like.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return;
  if (with_security) CopySecurity(source, file);
  CopyCreationAndAttributes(source, file);
  ::CloseHandle(source);
}

HANDLE ToHandle(FileOps::Handle file) { return reinterpret_cast<HANDLE>(file); }

// The name of the lock's file in a folder (files.h, "Names in the folder").
constexpr wchar_t kLockFileName[] = L".updater.lock";

// A folder's lock while it is held: the folder pinned, and the lock's file.
struct HeldFolderLock {
  HANDLE folder;
  HANDLE file;
};

// The last name of a path, its trailing separators left out; "" for a root.
std::wstring LastName(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const auto sep = path.find_last_of(L"\\/:");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

// The last name of `path` as the folder has it: "." and ".." resolved against the working
// folder, a short (8.3) name made long. Links are not followed.
std::wstring GivenLastName(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return LastName(path);
  full.resize(length);
  std::wstring long_name(32768, L'\0');
  length = ::GetLongPathNameW(full.c_str(), long_name.data(), static_cast<DWORD>(long_name.size()));
  if (length == 0 || length >= long_name.size()) return LastName(full);
  long_name.resize(length);
  return LastName(long_name);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Opens the folder `wide` itself (a link or junction at its name is opened as itself) and pins
// it: FILE_LIST_DIRECTORY makes the handle count in the checks of sharing, and without
// FILE_SHARE_DELETE nobody may open the folder to rename or delete it while the handle is open.
// Refuses a link or junction, and a folder that the path as given reaches through one.
Status PinFolder(const std::wstring& wide, const std::string& shown, HANDLE* pinned) {
  HANDLE dir = ::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return FromError(IsMissing(error) ? Status::kNotFound : Status::kFailed, error, "lock folder",
                     shown);
  }
  BY_HANDLE_FILE_INFORMATION info;
  Status status = Status::kOk;
  std::wstring path(32768, L'\0');
  DWORD length = 0;
  if (!::GetFileInformationByHandle(dir, &info)) {
    status = FromError(Status::kFailed, ::GetLastError(), "lock folder", shown);
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status = Status::Refused(Status::kFailed, "lock folder", shown, "a link or junction");
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    status = Status::Refused(Status::kNotFound, "lock folder", shown, "not a folder");
  } else if ((length = ::GetFinalPathNameByHandleW(dir, path.data(),
                                                   static_cast<DWORD>(path.size()), 0)) == 0) {
    status = FromError(Status::kFailed, ::GetLastError(), "lock folder", shown);
  } else if (length >= path.size()) {
    status = Status::Refused(Status::kFailed, "lock folder", shown, "path too long");
  } else {
    // The folder opened is not the one named: the name is a link that was followed (a file
    // system that reports no reparse point for it, as Wine for a link of the Unix file system).
    path.resize(length);
    const std::wstring given = GivenLastName(wide);
    if (!given.empty() && !SameName(LastName(path), given)) {
      status = Status::Refused(Status::kFailed, "lock folder", shown, "reached through a link");
    }
  }
  if (!status.ok()) {
    ::CloseHandle(dir);
    return status;
  }
  *pinned = dir;
  return Status::kOk;
}

// Opens the lock's file `path` for this run alone, making it when there is none; it goes when
// the handle is closed. A link planted under its name is opened (and so deleted) as itself.
HANDLE OpenLockFile(const std::wstring& path) {
  return ::CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

class Win32FileOps final : public FileOps {
 public:
  std::size_t NameStart(const std::string& path) const override {
    const auto sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? 0 : sep + 1;
  }

  Target InspectTarget(const std::string& path, Status* why) override {
    const std::wstring wide = Utf8ToUtf16(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return Target::kAbsent;
      if (why)
        *why = FromError(IsMissing(error) ? Status::kNotFound : Status::kFailed, error, "examine",
                         path);
      return Target::kRefused;
    }
    if (attributes & kRefusedAttributes) {
      if (why) {
        *why = Status::Refused(Status::kFailed, "replace", path,
                               attributes & FILE_ATTRIBUTE_DIRECTORY
                                   ? "a folder"
                                   : "read-only, hidden or a system file");
      }
      return Target::kRefused;
    }
    // Opening it for deletion, sharing everything, fails when another program holds it open
    // without FILE_SHARE_DELETE, or when the user may not delete it.
    HANDLE h =
        ::CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (why) *why = FromError(Status::kFailed, ::GetLastError(), "replace", path);
      return Target::kRefused;
    }
    ::CloseHandle(h);
    return Target::kReplaceable;
  }

  Kind KindOf(const std::string& path) override {
    // The name itself, a reparse point not followed; its attributes and owner from one handle.
    HANDLE h = ::CreateFileW(Utf8ToUtf16(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return IsMissing(error) ? Kind::kNone : Kind::kOther;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool file =
        ::GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        OwnedByThisUser(h);
    ::CloseHandle(h);
    return file ? Kind::kFile : Kind::kOther;
  }

  Status CreateExclusive(const std::string& path, const std::string& like, Handle* file) override {
    const std::wstring wide = Utf8ToUtf16(path);
    // The rights to set the security descriptor are asked for only when there is one to copy;
    // should they be refused, the file is made without them and keeps the folder's. (Were the
    // refused attempt to leave a file behind, the second finds the name taken, the caller tries
    // another, and recovery removes the staged-looking leftover.)
    constexpr DWORD kSecurityAccess = WRITE_DAC | WRITE_OWNER;
    bool with_security = !like.empty();
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE | (with_security ? kSecurityAccess : 0), 0,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && with_security && ::GetLastError() == ERROR_ACCESS_DENIED) {
      with_security = false;
      h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return FromError(::GetLastError(), "create", path);
    if (!like.empty()) CopyKeptMetadata(Utf8ToUtf16(like), h, with_security);
    *file = reinterpret_cast<Handle>(h);
    return Status::kOk;
  }

  Status Write(Handle file, const void* data, std::size_t count) override {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
      const DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
      DWORD written = 0;
      if (!::WriteFile(ToHandle(file), p, piece, &written, nullptr)) {
        return FromError(Status::kFailed, ::GetLastError(), "write", "");
      }
      // A write that takes nothing without an error: the disk is full.
      if (written == 0) return FromError(Status::kFailed, ERROR_DISK_FULL, "write", "");
      p += written;
      count -= written;
    }
    return Status::kOk;
  }

  Status FlushAndClose(Handle file) override {
    if (!::FlushFileBuffers(ToHandle(file))) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(ToHandle(file));
      return FromError(Status::kFailed, error, "flush", "");
    }
    if (!::CloseHandle(ToHandle(file))) {
      return FromError(Status::kFailed, ::GetLastError(), "close", "");
    }
    return Status::kOk;
  }

  void Close(Handle file) override { ::CloseHandle(ToHandle(file)); }

  Status ReadFile(const std::string& path, std::uint64_t limit,
                  const std::function<void(const char*, std::size_t)>& consume) override {
    HANDLE h = ::CreateFileW(Utf8ToUtf16(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return FromError(IsMissing(error) ? Status::kNotFound : Status::kFailed, error, "open", path);
    }
    Status status = Status::kOk;
    LARGE_INTEGER size;
    // Opened as itself, not as what it points to: a link planted under the name is refused.
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) {
      status = FromError(Status::kFailed, ::GetLastError(), "examine", path);
    } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
      status = Status::Refused(Status::kFailed, "read", path, "not a regular file");
    } else if (::GetFileType(h) != FILE_TYPE_DISK) {
      status = Status::Refused(Status::kFailed, "read", path, "not a file on a disk");
    } else if (!::GetFileSizeEx(h, &size)) {
      status = FromError(Status::kFailed, ::GetLastError(), "examine", path);
    } else if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit) {
      status = Status::Refused(Status::kFailed, "read", path, "larger than expected");
    }
    std::vector<char> buffer(status.ok() ? ReadPieceSize(static_cast<std::uint64_t>(size.QuadPart))
                                         : 0);
    std::uint64_t total = 0;
    while (status == Status::kOk) {
      DWORD read = 0;
      if (!::ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
        status = FromError(Status::kFailed, ::GetLastError(), "read", path);
        break;
      }
      if (read == 0) break;
      total += read;
      if (total > limit) {
        status = Status::Refused(Status::kFailed, "read", path, "larger than expected");
        break;
      }
      consume(buffer.data(), read);
    }
    ::CloseHandle(h);
    return status;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (::MoveFileExW(Utf8ToUtf16(from).c_str(), Utf8ToUtf16(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::kOk;
    }
    return FromError(::GetLastError(), "rename", from, to);
  }

  Status Link(const std::string& existing, const std::string& link) override {
    if (::CreateHardLinkW(Utf8ToUtf16(link).c_str(), Utf8ToUtf16(existing).c_str(), nullptr)) {
      return Status::kOk;
    }
    const DWORD error = ::GetLastError();
    switch (error) {
      case ERROR_INVALID_FUNCTION:  // FAT, exFAT and most network shares
      case ERROR_NOT_SUPPORTED:
      case ERROR_TOO_MANY_LINKS:
      // A link needs the right to write the file's attributes, which a user allowed to rename
      // the file may still lack.
      case ERROR_ACCESS_DENIED:
        return Status::kUnsupported;
      default:
        return FromError(error, "link", existing, link);
    }
  }

  Status Remove(const std::string& path) override {
    return ::DeleteFileW(Utf8ToUtf16(path).c_str()) ? Status::kOk
                                                    : FromError(::GetLastError(), "remove", path);
  }

  Status SyncFolder(const std::string& /*folder*/) override { return Status::kOk; }

  Status LockFolder(const std::string& folder, int wait_ms, Handle* lock) override {
    const std::string shown = folder.empty() ? std::string(".") : folder;
    const std::wstring wide = Utf8ToUtf16(shown);
    HANDLE pinned = INVALID_HANDLE_VALUE;
    Status pin = PinFolder(wide, shown, &pinned);
    if (!pin.ok()) return pin;
    const wchar_t last = wide.back();
    const std::wstring path =
        wide + (last == L'\\' || last == L'/' || last == L':' ? L"" : L"\\") + kLockFileName;
    const DWORD start = ::GetTickCount();
    bool cleared = false;
    for (;;) {
      HANDLE file = OpenLockFile(path);
      if (file != INVALID_HANDLE_VALUE) {
        *lock = reinterpret_cast<Handle>(new HeldFolderLock{pinned, file});
        return Status::kOk;
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_ACCESS_DENIED && !cleared) {
        // A read-only file left under the name cannot be deleted on close: made writable once.
        cleared = true;
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
          ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        continue;
      }
      if (error != ERROR_SHARING_VIOLATION) {
        ::CloseHandle(pinned);
        const bool unsupported = error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
        return FromError(unsupported ? Status::kUnsupported : Status::kFailed, error, "lock folder",
                         shown);
      }
      const DWORD waited = ::GetTickCount() - start;
      if (wait_ms <= 0 || waited >= static_cast<DWORD>(wait_ms)) {
        ::CloseHandle(pinned);
        return Status::Refused(Status::kLocked, "lock folder", shown, "held by another run");
      }
      const DWORD left = static_cast<DWORD>(wait_ms) - waited;
      ::Sleep(left < 10 ? left : 10);
    }
  }

  void UnlockFolder(Handle lock) override {
    const auto* held = reinterpret_cast<HeldFolderLock*>(lock);
    ::CloseHandle(held->file);
    ::CloseHandle(held->folder);
    delete held;
  }

  Status ListFolder(const std::string& folder, std::vector<std::string>* names) override {
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW(Utf8ToUtf16(folder + "*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return FromError(IsMissing(error) ? Status::kNotFound : Status::kFailed, error, "list folder",
                       folder.empty() ? std::string(".") : folder);
    }
    names->clear();
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names->push_back(Utf16ToUtf8(name));
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return Status::kOk;
  }
};

}  // namespace

FileOps& NativeFileOps() {
  static Win32FileOps ops;
  return ops;
}

std::string OsErrorText(int os_error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(os_error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", length);
  if (text != nullptr) ::LocalFree(text);
  // The system's texts end in ".\r\n"; the caller puts its own punctuation.
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' ||
                           wide.back() == L' ')) {
    wide.pop_back();
  }
  if (wide.empty()) return "unknown error";
  return Utf16ToUtf8(wide);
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
