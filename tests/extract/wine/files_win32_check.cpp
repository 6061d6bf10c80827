// Checks of the Windows file layer, run under Wine or on Windows: a console program that prints
// one line per failed check and exits non-zero when any failed.
//
// Build and run (from the repository root):
//   tests/extract/wine/run_files_win32_check.sh

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h: CommandLineToArgvW, and security descriptors as text.
#include <sddl.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/files.h"
#include "platform/win32/utf16.h"
#include "tests/extract/common/commit_tables.h"
#include "tests/extract/common/faulty_file_ops.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

std::wstring W(const std::string& s) { return plat::Utf8ToUtf16(s); }

// A file or folder this program opened, closed when it goes; not valid when it could not be
// opened.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (valid()) ::CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

// `path` (UTF-8) opened with exactly the access, sharing, disposition and flags given: each check
// asks for its own, since what others may do with the file while it is open is what several of
// them are about.
FileHandle Opened(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) {
  return FileHandle(
      ::CreateFileW(W(path).c_str(), access, share, nullptr, disposition, flags, nullptr));
}

void Put(const std::string& path, const std::string& bytes) {
  const FileHandle file = Opened(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!file.valid()) return;
  DWORD written = 0;
  ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string Get(const std::string& path) {
  const FileHandle file = Opened(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  if (!file.valid()) return "<missing>";
  std::string bytes(1 << 16, '\0');
  DWORD read = 0;
  ::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  bytes.resize(read);
  return bytes;
}

// Names in `folder` (UTF-8), sorted as the file system lists them.
std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(W(folder + "*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(plat::Utf16ToUtf8(name));
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return names;
}

// The owner and the access list of `path`, with the list's flags (protected, auto-inherited), as
// security descriptor text.
std::string RightsOf(const std::string& path) {
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  ::GetFileSecurityW(W(path).c_str(), what, nullptr, 0, &needed);
  std::vector<unsigned char> sd(needed);
  if (needed == 0 || !::GetFileSecurityW(W(path).c_str(), what, sd.data(), needed, &needed)) {
    return "<unreadable>";
  }
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, what,
                                                              &text, nullptr)) {
    return "<not convertible>";
  }
  const std::string rights = plat::Utf16ToUtf8(text);
  ::LocalFree(text);
  return rights;
}

// Gives `path` the access list written as security descriptor text.
bool SetRights(const std::string& path, const wchar_t* dacl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl, SDDL_REVISION_1, &sd,
                                                              nullptr)) {
    return false;
  }
  const bool set = ::SetFileSecurityW(W(path).c_str(), DACL_SECURITY_INFORMATION, sd) != 0;
  ::LocalFree(sd);
  return set;
}

// What the file system tells of the file `path` itself; all zero when it cannot be opened.
BY_HANDLE_FILE_INFORMATION InfoOf(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  const FileHandle file =
      Opened(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
             OPEN_EXISTING, 0);
  if (!file.valid()) return info;
  if (!::GetFileInformationByHandle(file.get(), &info)) info = {};
  return info;
}

bool SetCreationTime(const std::string& path, const FILETIME& created) {
  const FileHandle file = Opened(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING, 0);
  return file.valid() && ::SetFileTime(file.get(), &created, nullptr, nullptr) != 0;
}

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Runs `action` and returns the AppError's text, or "" when it did not throw.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const updater::AppError& e) {
    return e.what();
  }
  return "";
}

void StageAndCommit(const std::vector<std::pair<std::string, std::string>>& files,
                    const std::function<void()>& before_commit = {}) {
  std::vector<std::unique_ptr<plat::StagedFile>> staged;
  std::vector<plat::StagedFile*> pointers;
  for (const auto& [path, bytes] : files) {
    staged.push_back(std::make_unique<plat::StagedFile>(path));
    staged.back()->Write(bytes.data(), bytes.size());
    pointers.push_back(staged.back().get());
  }
  if (before_commit) before_commit();
  plat::CommitStagedFiles(pointers);
}

// What another process gets when it asks for the lock of `folder`: runs this program again as
// "lock-probe <folder>", whose exit code is the FileOps::Status of its LockFolder.
int ProbeLockFromAnotherProcess(const std::string& folder) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Without its final separator, which would escape the closing quote.
  std::wstring path = W(folder);
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  std::wstring command = L"\"" + std::wstring(self) + L"\" lock-probe \"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return -1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// The name of the event that a "lock-hold" process of this one sets once it holds its lock.
std::wstring HeldEventName(DWORD parent) {
  return L"Local\\files_win32_check_held_" + std::to_wstring(parent);
}

// Another run holding the lock of `folder`: this program again as "lock-hold <folder> <ms>",
// which takes the lock, says so, keeps it `hold_ms` milliseconds and ends without giving it
// back (the OS does). Returns the process once it holds the lock, nullptr when it cannot take it.
HANDLE StartHolder(const std::string& folder, int hold_ms) {
  HANDLE held =
      ::CreateEventW(nullptr, TRUE, FALSE, HeldEventName(::GetCurrentProcessId()).c_str());
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = W(folder);
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  std::wstring command = L"\"" + std::wstring(self) + L"\" lock-hold \"" + path + L"\" " +
                         std::to_wstring(hold_ms) + L" " + std::to_wstring(::GetCurrentProcessId());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    ::CloseHandle(held);
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  const HANDLE both[] = {held, process.hProcess};
  const DWORD first = ::WaitForMultipleObjects(2, both, FALSE, 30000);
  ::CloseHandle(held);
  if (first != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hProcess);
    return nullptr;
  }
  return process.hProcess;
}

// The "lock-hold" process itself; its exit code is the FileOps::Status of its LockFolder.
int HoldLock(const std::string& folder, int hold_ms, DWORD parent) {
  plat::FileOps::Handle lock = plat::FileOps::kNoFile;
  const plat::FileOps::Status status = plat::NativeFileOps().LockFolder(folder, 0, &lock);
  if (!status.ok()) return static_cast<int>(status.code());
  HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, HeldEventName(parent).c_str());
  if (held != nullptr) ::SetEvent(held);
  ::Sleep(static_cast<DWORD>(hold_ms));
  return 0;
}

// The name under which the folder's lock was once a semaphore anyone could make first:
// "Global\UpdaterFolderLock-" and a hash of the folder's final path in capitals.
std::wstring OldLockName(const std::string& folder) {
  const FileHandle dir =
      Opened(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  std::wstring path(32768, L'\0');
  const DWORD length =
      ::GetFinalPathNameByHandleW(dir.get(), path.data(), static_cast<DWORD>(path.size()), 0);
  path.resize(length);
  ::CharUpperBuffW(path.data(), length);
  std::uint64_t hash = 14695981039346656037u;
  for (const wchar_t c : path) hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211u;
  std::wstring name = L"Global\\UpdaterFolderLock-";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789ABCDEF"[(hash >> shift) & 15];
  return name;
}

bool IsReparsePoint(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(W(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Runs `command` (a command line) and waits for it to end; true when it exits with 0.
bool Run(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
    return false;
  }
  ::WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code == 0;
}

// A folder reached through a link or junction at its last component: `link` made to point at
// `target` (a symbolic link, else a junction), or else the one that the run script made
// (FILES_CHECK_FOLDER_LINK: under Wine, a link of the Unix file system). "" when there is none;
// *how says which it is, or why there is none.
std::string FolderLink(const std::string& target, const std::string& link, std::string* how) {
  if (::CreateSymbolicLinkW(W(link).c_str(), W(target).c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */) &&
      IsReparsePoint(link)) {
    *how = "a symbolic link";
    return link;
  }
  if (Run(L"cmd.exe /c mklink /J \"" + W(link) + L"\" \"" + W(target) + L"\"") &&
      IsReparsePoint(link)) {
    *how = "a junction";
    return link;
  }
  wchar_t given[MAX_PATH] = L"";
  if (::GetEnvironmentVariableW(L"FILES_CHECK_FOLDER_LINK", given, MAX_PATH) > 0 &&
      IsReparsePoint(plat::Utf16ToUtf8(given))) {
    *how = "the run script's link";
    return plat::Utf16ToUtf8(given);
  }
  *how =
      "neither a symbolic link nor a junction can be made here, and FILES_CHECK_FOLDER_LINK "
      "names no link";
  return "";
}

}  // namespace

int main() {
  {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc == 3 && std::wstring(argv[1]) == L"lock-probe") {
      plat::FileOps::Handle lock = plat::FileOps::kNoFile;
      return static_cast<int>(
          plat::NativeFileOps().LockFolder(plat::Utf16ToUtf8(argv[2]), 0, &lock).code());
    }
    if (argc == 5 && std::wstring(argv[1]) == L"lock-hold") {
      return HoldLock(plat::Utf16ToUtf8(argv[2]), _wtoi(argv[3]),
                      static_cast<DWORD>(_wtoi(argv[4])));
    }
  }
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // A non-ASCII folder name: paths must reach the OS as UTF-16, not in the ANSI code page.
  std::string dir = plat::Utf16ToUtf8(temp) + "更新テスト_" +
                    std::to_string(::GetCurrentProcessId()) + "_" +
                    std::to_string(::GetTickCount()) + "\\";
  Check(::CreateDirectoryW(W(dir).c_str(), nullptr) != 0, "create test folder");
  std::string a = dir + "zk_data2.zvk";
  std::string b = dir + "データ.zvk";

  Check(plat::Utf16ToUtf8(plat::Utf8ToUtf16("ファイル %s")) == "ファイル %s", "UTF-8 round trip");
  Check(plat::DirectoryExists(dir) && !plat::FileExists(dir), "folder is a folder");

  // Replacing a longer file and creating a new one.
  Put(a, "old contents, longer than the new ones");
  StageAndCommit({{a, "new a"}, {b, "new b"}});
  Check(Get(a) == "new a", "replaced file holds the new bytes");
  Check(Get(b) == "new b", "created file holds the new bytes");
  Check(plat::FileExists(b) && !plat::DirectoryExists(b), "FileExists on a non-ASCII name");
  Check(List(dir).size() == 2, "no temporary or backup left after commit");

  // Targets that may not be replaced.
  struct Refused {
    const char* name;
    DWORD attribute;
  } refused[] = {{"read-only", FILE_ATTRIBUTE_READONLY},
                 {"hidden", FILE_ATTRIBUTE_HIDDEN},
                 {"system", FILE_ATTRIBUTE_SYSTEM}};
  for (const auto& r : refused) {
    ::SetFileAttributesW(W(b).c_str(), r.attribute);
    std::string error = ErrorOf([&] { StageAndCommit({{b, "newer"}}); });
    Check(error == msg::Format(msg::kCannotCreateFile, b), std::string(r.name) + ": " + error);
    ::SetFileAttributesW(W(b).c_str(), FILE_ATTRIBUTE_NORMAL);
    Check(Get(b) == "new b", std::string(r.name) + " file unchanged");
  }

  // Held open by another program that does not share deletion.
  {
    {
      const FileHandle in_use =
          Opened(b, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
      std::string error = ErrorOf([&] { StageAndCommit({{b, "newer"}}); });
      Check(error == msg::Format(msg::kCannotCreateFile, b), "file in use: " + error);
    }  // closed here, before it is read back
    Check(Get(b) == "new b", "file in use unchanged");
  }

  // Missing folder: the path exactly as passed.
  std::string missing = dir + "missing\\zk_ogg2.zvk";
  Check(
      ErrorOf([&] { plat::StagedFile f(missing); }) == msg::Format(msg::kCannotCreateFile, missing),
      "missing folder message");

  // The second target becomes read-only after staging: the first is put back.
  {
    std::string error = ErrorOf([&] {
      StageAndCommit({{a, "newer a"}, {b, "newer b"}},
                     [&] { ::SetFileAttributesW(W(b).c_str(), FILE_ATTRIBUTE_READONLY); });
    });
    ::SetFileAttributesW(W(b).c_str(), FILE_ATTRIBUTE_NORMAL);
    Check(error == msg::Format(msg::kCannotCreateFile, b), "commit failure: " + error);
    Check(Get(a) == "new a", "first target restored after a failed commit");
    Check(Get(b) == "new b", "second target unchanged after a failed commit");
    Check(List(dir).size() == 2, "no temporary or backup left after a failed commit");
  }

  // An uncommitted file leaves nothing behind.
  {
    plat::StagedFile f(dir + "never.zvk");
    f.Write("x", 1);
  }
  Check(List(dir).size() == 2, "uncommitted file leaves no trace");

  // The folder's lock: held from a staged file's creation until it is discarded, seen by
  // another process however it names the folder, and gone with the file.
  {
    const int locked = static_cast<int>(plat::FileOps::Status::kLocked);
    const int ok = static_cast<int>(plat::FileOps::Status::kOk);
    std::string upper = dir;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    {
      plat::StagedFile f(a);
      f.Write("x", 1);
      const int seen = ProbeLockFromAnotherProcess(dir);
      Check(seen == locked, "another process sees the folder locked: " + std::to_string(seen));
      Check(ProbeLockFromAnotherProcess(upper) == locked,
            "another process naming the folder in capitals sees it locked");
      plat::RecoverStagedFiles(dir, std::vector<std::string>{"zk_data2.zvk"});
      int staged = 0;
      for (const std::string& n : List(dir)) staged += n.size() > 4 && n.ends_with(".tmp");
      Check(staged == 1, "recovery in this process keeps the staged file");
    }
    Check(ProbeLockFromAnotherProcess(dir) == ok, "the lock is gone with the staged file");
  }

  // The lock against what others put in its way. Nothing that anyone made before the run under a
  // name the lock once used, or under the name of its file, holds the folder up or lets a second
  // run in; another run that holds the lock is waited for; the folder cannot be moved away while
  // it is held, and a folder reached through a link is refused.
  {
    using Status = plat::FileOps::Status;
    plat::FileOps& ops = plat::NativeFileOps();
    const std::string folder = dir + "ロック\\";
    const std::string unsuffixed = folder.substr(0, folder.size() - 1);
    ::CreateDirectoryW(W(folder).c_str(), nullptr);
    const int locked = static_cast<int>(Status::kLocked);

    // Held at once, and by this run alone.
    const auto held_alone = [&](const std::string& what) {
      plat::FileOps::Handle lock = plat::FileOps::kNoFile;
      const Status status = ops.LockFolder(folder, 0, &lock);
      Check(status.ok(), what + ": locked at once: " + status.Describe());
      if (!status.ok()) return;
      const int seen = ProbeLockFromAnotherProcess(folder);
      Check(seen == locked, what + ": another process sees it locked: " + std::to_string(seen));
      ops.UnlockFolder(lock);
    };

    SECURITY_ATTRIBUTES closed{sizeof closed, nullptr, FALSE};
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                           &closed.lpSecurityDescriptor, nullptr);
    const std::wstring old_name = OldLockName(folder);
    struct Planted {
      const char* what;
      std::function<HANDLE(const wchar_t*)> make;
    } const planted[] = {
        {"a semaphore taken to zero",
         [](const wchar_t* n) { return ::CreateSemaphoreW(nullptr, 0, 1, n); }},
        {"a semaphore that two may take",
         [](const wchar_t* n) { return ::CreateSemaphoreW(nullptr, 2, 2, n); }},
        {"a semaphore that nobody may open",
         [&](const wchar_t* n) { return ::CreateSemaphoreW(&closed, 1, 1, n); }},
        {"a mutex held by its maker",
         [](const wchar_t* n) { return ::CreateMutexW(nullptr, TRUE, n); }},
        {"an event never set",
         [](const wchar_t* n) { return ::CreateEventW(nullptr, TRUE, FALSE, n); }},
    };
    for (const Planted& p : planted) {
      HANDLE object = p.make(old_name.c_str());
      Check(object != nullptr, std::string(p.what) + ": made first");
      held_alone(std::string(p.what) + " under the old name");
      if (object != nullptr) ::CloseHandle(object);
    }
    ::LocalFree(closed.lpSecurityDescriptor);

    // A lock file that nobody holds (a run that died where files are not deleted on close, or
    // one put there): taken over, and gone with the lock.
    const std::string lock_file = folder + ".updater.lock";
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
      const std::string what = "a lock file left behind, attributes " + Hex(attributes);
      Put(lock_file, "left behind");
      ::SetFileAttributesW(W(lock_file).c_str(), attributes);
      held_alone(what);
      Check(List(folder).empty(), what + ": gone with the lock");
      ::SetFileAttributesW(W(lock_file).c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(W(lock_file).c_str());
    }

    // Held by another process: waited for as long as asked, then taken once the holder is gone.
    {
      HANDLE holder = StartHolder(folder, 1500);
      Check(holder != nullptr, "another process takes the lock");
      plat::FileOps::Handle lock = plat::FileOps::kNoFile;
      const DWORD start = ::GetTickCount();
      const Status busy = ops.LockFolder(folder, 300, &lock);
      const DWORD waited = ::GetTickCount() - start;
      Check(busy == Status::kLocked, "held by another process: " + busy.Describe());
      Check(waited >= 250, "gave up after " + std::to_string(waited) + " ms of 300");
      const Status taken = ops.LockFolder(folder, 20000, &lock);
      Check(taken.ok(), "taken once the other process let go: " + taken.Describe());
      Check(holder == nullptr || ::WaitForSingleObject(holder, 0) == WAIT_OBJECT_0,
            "taken only after the other process ended");
      if (taken.ok()) ops.UnlockFolder(lock);
      if (holder != nullptr) ::CloseHandle(holder);
    }
    {
      HANDLE holder = StartHolder(folder, 60000);
      Check(holder != nullptr, "another process takes the lock again");
      if (holder != nullptr) {
        ::TerminateProcess(holder, 9);
        ::WaitForSingleObject(holder, INFINITE);
        ::CloseHandle(holder);
      }
      held_alone("after its holder was killed");
    }

    // Pinned while held: the folder cannot be renamed (nor so replaced by a link elsewhere).
    {
      const std::string moved = dir + "moved";
      plat::FileOps::Handle lock = plat::FileOps::kNoFile;
      Check(ops.LockFolder(folder, 0, &lock).ok(), "locked to be pinned");
      const bool renamed = ::MoveFileW(W(unsuffixed).c_str(), W(moved).c_str()) != 0;
      Check(!renamed, "a locked folder cannot be renamed");
      if (renamed) ::MoveFileW(W(moved).c_str(), W(unsuffixed).c_str());
      ops.UnlockFolder(lock);
      const bool free = ::MoveFileW(W(unsuffixed).c_str(), W(moved).c_str()) != 0;
      Check(free, "the folder can be renamed again once unlocked");
      if (free) ::MoveFileW(W(moved).c_str(), W(unsuffixed).c_str());
    }

    // A folder reached through a link or a junction is not the folder it names: refused.
    {
      std::string how;
      const std::string link = FolderLink(unsuffixed, dir + "link", &how);
      if (link.empty()) {
        std::printf("skipped: a folder reached through a link: %s\n", how.c_str());
      }
      for (const std::string& named : link.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{link, link + "\\"}) {
        plat::FileOps::Handle lock = plat::FileOps::kNoFile;
        const Status status = ops.LockFolder(named, 0, &lock);
        Check(status == Status::kFailed,
              "a folder through " + how + " (" + named + "): " + status.Describe());
        if (status.ok()) ops.UnlockFolder(lock);
      }
      if (!link.empty() && link == dir + "link") ::RemoveDirectoryW(W(link).c_str());
      held_alone("the folder itself, beside a link to it");
    }
    ::RemoveDirectoryW(W(folder).c_str());
  }

  // Only our own regular files move: a folder under a backup's name, its target missing, is left
  // where it is and named in the failure.
  {
    const std::string backup = dir + ".zk_ogg2.zvk.00000000000000ff.bak";
    ::CreateDirectoryW(W(backup).c_str(), nullptr);
    const std::string error = ErrorOf([&] {
      plat::RecoverStagedFiles(dir, std::vector<std::string>{"zk_data2.zvk", "zk_ogg2.zvk"});
    });
    Check(error == msg::Format(msg::kCannotCreateFile, backup),
          "folder under a backup's name: " + error);
    Check(plat::DirectoryExists(backup) && !plat::FileExists(dir + "zk_ogg2.zvk"),
          "a folder under a backup's name is left alone");
    ::RemoveDirectoryW(W(backup).c_str());
  }

  // A replaced file keeps what it had, as it did when it was rewritten in place: its access
  // list with its explicit entries and its flags, its owner, the attributes a rewrite keeps
  // (archive, not indexed) and its creation time.
  {
    const std::string c = dir + "rights.zvk";
    struct Rights {
      const char* what;
      const wchar_t* dacl;
      const char* entry;  // an explicit entry of the list, as it reads back
    } cases[] = {
        // Guests may not write it; the rest of the list is inherited from the folder.
        {"an explicit entry", L"D:AI(D;;FW;;;BG)(A;;FA;;;WD)", "(D;;FW;;;BG)"},
        // A list of its own, closed to what the folder grants.
        {"a protected list", L"D:PAI(A;;FA;;;WD)(A;;FR;;;BU)", "(A;;FR;;;BU)"},
    };
    for (const Rights& r : cases) {
      const std::string what = std::string(r.what) + ": ";
      Put(c, "old c");
      Check(SetRights(c, r.dacl), what + "the target takes the list");
      const DWORD kept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      ::SetFileAttributesW(W(c).c_str(), kept);
      const FILETIME created{0x12345670, 0x01c08d1e};  // 2001-02-03
      SetCreationTime(c, created);
      const std::string rights = RightsOf(c);
      if (rights.find(r.entry) == std::string::npos) {
        std::printf("note: this file system keeps no access list as set: %s reads back as %s\n",
                    plat::Utf16ToUtf8(r.dacl).c_str(), rights.c_str());
      }
      const DWORD attributes = ::GetFileAttributesW(W(c).c_str());
      const std::uint64_t was_created = Ticks(InfoOf(c).ftCreationTime);

      StageAndCommit({{c, "new c"}});
      Check(Get(c) == "new c", what + "the target holds the new bytes");
      Check(RightsOf(c) == rights, what + "rights " + rights + " became " + RightsOf(c));
      const DWORD now = ::GetFileAttributesW(W(c).c_str());
      Check((now & kept) == (attributes & kept),
            what + "attributes " + Hex(attributes) + " became " + Hex(now));
      if ((attributes & kept) != kept) {
        std::printf("note: this file system keeps attributes %s of %s set\n",
                    Hex(attributes & kept).c_str(), Hex(kept).c_str());
      }
      const std::uint64_t created_now = Ticks(InfoOf(c).ftCreationTime);
      if (was_created == Ticks(created)) {
        Check(created_now == was_created,
              what + "creation time " + Hex(was_created) + " became " + Hex(created_now));
      } else {
        std::printf(
            "note: this file system does not keep a creation time set (%s read back "
            "as %s); after the update it reads %s\n",
            Hex(Ticks(created)).c_str(), Hex(was_created).c_str(), Hex(created_now).c_str());
      }
      Check(List(dir).size() == 3, what + "no temporary or backup left");
      SetRights(c, L"D:(A;;FA;;;WD)");
      ::DeleteFileW(W(c).c_str());
    }
  }

  // Hard links: a second name of a file, taken where the file system has them; the backup of a
  // target is one, so the target stays in place until the staged file replaces it.
  {
    const std::string c = dir + "linked.zvk";
    const std::string second = dir + "linked second.zvk";
    Put(c, "old c");
    plat::FileOps& ops = plat::NativeFileOps();
    const plat::FileOps::Status linked = ops.Link(c, second);
    Check(linked == plat::FileOps::Status::kOk, "a hard link: " + linked.Describe());
    const auto info = InfoOf(c);
    Check(info.nNumberOfLinks == 2 && FileIndex(info) == FileIndex(InfoOf(second)),
          "a hard link names the same file: links " + std::to_string(info.nNumberOfLinks));
    Check(ops.Link(c, second) == plat::FileOps::Status::kExists, "a hard link onto a taken name");
    Check(ops.Link(dir + "nothing.zvk", dir + "nothing 2.zvk") == plat::FileOps::Status::kNotFound,
          "a hard link to nothing");
    ::DeleteFileW(W(second).c_str());

    faults::FaultyFileOps watched(ops);
    int links_at_swap = 0;
    bool backup_is_target = false;
    watched.SetHook([&](int, const char* name) {
      const auto& log = watched.log();
      if (std::string(name) != "Rename" || log.size() < 2 || log[log.size() - 2] != "Link") return;
      const auto target = InfoOf(c);
      links_at_swap = static_cast<int>(target.nNumberOfLinks);
      for (const std::string& n : List(dir)) {
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bak") == 0) {
          backup_is_target = FileIndex(InfoOf(dir + n)) == FileIndex(target);
        }
      }
    });
    {
      plat::StagedFile staged(c, watched);
      staged.Write("new c", 5);
      plat::StagedFile* files[] = {&staged};
      plat::CommitStagedFiles(files);
    }
    Check(links_at_swap == 2 && backup_is_target,
          "the target is in place, with its backup as a second name, when it is replaced: links " +
              std::to_string(links_at_swap));
    Check(Get(c) == "new c" && List(dir).size() == 3, "hard-link backup gone after the commit");
    ::DeleteFileW(W(c).c_str());
  }

  // The fault and crash tables, each case in a folder of its own below the test folder.
  {
    int cases = 0;
    std::vector<std::string> folders;
    const commit_tables::Env env{
        plat::NativeFileOps(),
        [&] {
          folders.push_back(dir + "case" + std::to_string(++cases) + "\\");
          ::CreateDirectoryW(W(folders.back()).c_str(), nullptr);
          return folders.back();
        },
        [&](const std::string& what) { Check(false, what); },
        [](const std::string& line) { std::printf("%s\n", line.c_str()); },
    };
    for (bool hard_links : {true, false}) {
      commit_tables::RunFailEachCall(env, hard_links);
      commit_tables::RunFailFromEachCall(env, hard_links);
      commit_tables::RunCrashAtEachCall(env, hard_links);
      commit_tables::RunPowerCutAtEachCall(env, hard_links);
      commit_tables::RunPowerCutDamagingAtEachCall(env, hard_links);
    }
    for (const std::string& folder : folders) {
      for (const auto& name : List(folder)) ::DeleteFileW(W(folder + name).c_str());
      ::RemoveDirectoryW(W(folder).c_str());
    }
    std::printf("fault and crash tables: %d cases\n", cases);
  }

  for (const auto& name : List(dir)) ::DeleteFileW(W(dir + name).c_str());
  ::RemoveDirectoryW(W(dir).c_str());
  std::printf("%s\n", failures ? "FAILED" : "all checks passed");
  return failures ? 1 : 0;
}
