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
// After windows.h: CommandLineToArgvW.
#include <shellapi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/app_error.h"
#include "common/messages.h"
#include "platform/files.h"
#include "platform/win32/utf16.h"
#include "tests/extract/common/commit_tables.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

std::wstring W(const std::string& s) { return plat::Utf8ToUtf16(s); }

void Put(const std::string& path, const std::string& bytes) {
  HANDLE h = ::CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(h);
}

std::string Get(const std::string& path) {
  HANDLE h = ::CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes(1 << 16, '\0');
  DWORD read = 0;
  ::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  ::CloseHandle(h);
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
    HANDLE h = ::CreateFileW(W(b).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    std::string error = ErrorOf([&] { StageAndCommit({{b, "newer"}}); });
    Check(error == msg::Format(msg::kCannotCreateFile, b), "file in use: " + error);
    ::CloseHandle(h);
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
      Check(List(dir).size() == 3, "recovery in this process keeps the staged file");
    }
    Check(ProbeLockFromAnotherProcess(dir) == ok, "the lock is gone with the staged file");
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
