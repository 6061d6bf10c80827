#pragma once
// The few file system operations that staged replacement (files.h) is built from, one
// implementation per OS. Staging, committing and recovering go through these calls and nothing
// else, so a test can fail any single call, or stop the whole sequence dead as a crash would,
// and see what is left on the disk.
//
// Paths are UTF-8 strings, used exactly as given (see files.h). No call throws: each reports
// its outcome, and the caller decides what the user is told.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

class FileOps {
 public:
  // An open file being written; kNoFile when there is none.
  using Handle = std::intptr_t;
  static constexpr Handle kNoFile = -1;

  // The outcome of a call. A failure says what failed and why: the operation, the path it was
  // given and the OS's own error (errno; Windows: GetLastError()), or a short note where the OS
  // reported none. It compares with its codes (status == Status::kOk). Describe() is for tools
  // and tests: the updater shows the user its own messages, never this text.
  class Status {
   public:
    enum class Code {
      kOk,
      kExists,       // the name is already taken
      kNotFound,     // the file to act on does not exist
      kUnsupported,  // the file system cannot do this (hard links, folder locks)
      kLocked,       // another process holds the folder's lock
      kFailed,       // any other failure
    };
    using enum Code;

    // A code alone: success, or a failure with nothing more to say.
    Status(Code code = kOk) : code_(code) {}  // NOLINT(google-explicit-constructor)

    // A failure of `operation` ("create", "rename", ...) on `path` (and `to`, for a rename or a
    // link) that the OS reported as `os_error`.
    static Status FromOs(Code code, const char* operation, std::string path, int os_error,
                         std::string to = std::string());

    // A failure of `operation` on `path` that the OS did not report: `note` says why.
    static Status Refused(Code code, const char* operation, std::string path, const char* note);

    Code code() const { return code_; }
    bool ok() const { return code_ == kOk; }
    int os_error() const { return os_error_; }  // 0 when the OS reported none
    const char* operation() const { return operation_; }
    const std::string& path() const { return path_; }

    // This status, with `path` as its path when it has none (a call on an open file).
    Status OnPath(std::string path) const;

    // "<operation> '<path>' [to '<to>']: <the OS's text for the error> (error <number>)", or
    // with the note in place of the OS's text; "" for success and for a bare code.
    std::string Describe() const;

    friend bool operator==(const Status& status, Code code) { return status.code_ == code; }

   private:
    Code code_;
    int os_error_ = 0;
    const char* operation_ = nullptr;
    std::string path_;
    std::string to_;
    const char* note_ = nullptr;
  };

  // What stands at a path that a staged file is to replace.
  enum class Target {
    kAbsent,       // nothing
    kReplaceable,  // a regular file that this user may replace
    kRefused,      // anything else: a folder, a device, a file the user may not replace (POSIX:
                   // not writable; Windows: read-only, hidden or system, or held open by a
                   // program that does not allow it to be deleted), a path that cannot be read
  };

  // What a name in a folder is, the name itself examined (a link is not followed).
  enum class Kind {
    kNone,   // nothing has the name
    kFile,   // a regular file that belongs to the user the process runs as (POSIX: owned by the
             // effective uid; Windows: its owner is the token's user, or the Administrators group
             // that owns what an elevated process creates, or SYSTEM)
    kOther,  // a symbolic link (Windows: any reparse point), a folder, a device, a file of
             // another user, or a name that cannot be examined
  };

  virtual ~FileOps() = default;

  // Where the file name starts in `path`: after its last separator, or 0 for a bare name.
  virtual std::size_t NameStart(const std::string& path) const = 0;

  // When the target is kRefused and `why` is not null, *why says why (kFailed, or kNotFound for a
  // folder on the way that is missing); otherwise *why is left as it is.
  virtual Target InspectTarget(const std::string& path, Status* why) = 0;

  virtual Kind KindOf(const std::string& path) = 0;

  // Creates a new file at `path` for writing; kExists when anything already has that name.
  // When `like` names an existing file, the new one gets what a rewrite of that file in place
  // would have kept (POSIX: its permission bits; Windows: its security descriptor, creation time
  // and attributes), as far as this user may set them; otherwise what any new file gets. It is
  // not shared with other programs while open.
  virtual Status CreateExclusive(const std::string& path, const std::string& like,
                                 Handle* file) = 0;

  // Writes all `count` bytes at the end of the file; kFailed when fewer were accepted. (Calls on
  // an open file know no path: their failures carry none.)
  virtual Status Write(Handle file, const void* data, std::size_t count) = 0;

  // Flushes the file's data to the disk, then closes it. The file is closed even when the
  // flush fails, which returns kFailed.
  virtual Status FlushAndClose(Handle file) = 0;

  // Closes the file without waiting for the disk. Changes nothing on the disk by itself.
  virtual void Close(Handle file) = 0;

  // Reads the regular file `path` from its start to its end, handing its bytes to `consume` in
  // order, in pieces of any size, if it holds at most `limit` bytes; a symbolic link (Windows: a
  // reparse point) at `path` is not followed but fails. kNotFound when nothing has that name;
  // kFailed for anything else that stops it (a file found larger than `limit`, before or while
  // it is read, included), after `consume` may have had some of it. Never blocks on a file that
  // is not a regular one.
  virtual Status ReadFile(
      const std::string& path, std::uint64_t limit,
      const std::function<void(const char* data, std::size_t count)>& consume) = 0;

  // The buffer ReadFile reads a file of `file_size` bytes with: one byte more, so that a single
  // read finds the end, but never more than 256 KiB.
  static std::size_t ReadPieceSize(std::uint64_t file_size) {
    constexpr std::uint64_t kMost = 256 * 1024;
    return static_cast<std::size_t>(file_size < kMost ? file_size + 1 : kMost);
  }

  // The whole contents of the regular file `path` into `contents`, as ReadFile reads it.
  Status ReadSmallFile(const std::string& path, std::size_t limit, std::string* contents);

  // Gives the file `from` the name `to`, replacing a file that has it; the two are in one
  // folder. kNotFound when `from` does not exist. On Windows the move is on the disk when it
  // returns; on POSIX it is after SyncFolder.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;

  // Gives the file `existing` the second name `link` (a hard link). kUnsupported where the
  // file system or the OS has no hard links; kExists when `link` is taken.
  virtual Status Link(const std::string& existing, const std::string& link) = 0;

  // Removes the file `path`; kNotFound when it does not exist.
  virtual Status Remove(const std::string& path) = 0;

  // Makes the renames and removals done in `folder` ("" for the working folder) survive a
  // crash. kFailed when the file system refuses; there is nothing to undo then.
  virtual Status SyncFolder(const std::string& folder) = 0;

  // Takes the lock of `folder` ("" for the working folder): an advisory lock that every run of
  // this program takes before it stages, commits or recovers files there, so that two runs (two
  // users, each with a single instance of their own) never work in one folder at once. The OS
  // releases it when the process ends, however it ends. POSIX: nothing is written in the
  // folder. Windows: the lock is the file ".updater.lock" in the folder, open for this run alone
  // and deleted when the lock is released, so that only a user who may write the folder can take
  // it, never one who merely knows its path; such a file that no run holds (left by a crash, or
  // put there) is taken over, and it is never a file of a commit (files.h).
  // Waits up to `wait_ms` milliseconds while another holds it: kLocked when another process, or
  // another FileOps object of this one, still holds it then; kNotFound when the folder does not
  // exist; kUnsupported where the file system has no such locks.
  //
  // The lock also pins the folder: it is opened once, as itself (kFailed for a symbolic link or,
  // on Windows, any reparse point in its place, or a path that reaches it through one at its last
  // component), and until UnlockFolder the folder that was opened is the one every call of this
  // object on a path in `folder` acts on, even if the path is made to lead elsewhere meanwhile
  // (POSIX: those calls are made relative to the open folder; Windows: the folder is held open
  // without delete sharing, so that it can be neither renamed nor deleted, and nothing can put
  // another folder or a junction in its place).
  virtual Status LockFolder(const std::string& folder, int wait_ms, Handle* lock) = 0;

  // Releases a lock that LockFolder took.
  virtual void UnlockFolder(Handle lock) = 0;

  // The names of the entries of `folder` ("" for the working folder), without "." and "..".
  // kFailed (kNotFound for a missing folder) when it cannot be listed.
  virtual Status ListFolder(const std::string& folder, std::vector<std::string>* names) = 0;
};

// The operations of this OS.
FileOps& NativeFileOps();

// The OS's own text for its error number `os_error` (errno; Windows: GetLastError()), in the
// language of the system, without a trailing newline or full stop.
std::string OsErrorText(int os_error);

}  // namespace plat
