#pragma once
// The one exception type of the program: a failure that carries the text the user is shown and
// what kind of failure it is. Every failure the updater reports travels as an AppError (or a
// std::exception whose what() is UTF-8 text); nothing is handled where it arises, the default
// error display shows it. Code that must tell failures apart asks for the kind, never compares
// the text.

#include <memory>
#include <stdexcept>
#include <string>

namespace updater {

enum class ErrorKind {
  kStreamRead,       // fewer bytes than asked for (a payload shorter than its header says)
  kStreamWrite,      // a file that does not take all it is given
  kResourceMissing,  // no embedded payload of that name
  kFile,             // a file that cannot be created or replaced
  kPayloadCorrupt,   // a body that breaks the format's rules
  kOutOfMemory,      // the decoder's buffers cannot be had
  kRecord,           // the install folder record cannot be read or written
  kDirectory,        // a folder typed in the directory chooser cannot be made
  kNoInstallFolder,  // an update asked for while no install folder is known
  kFolderBusy,       // another run kept the folder's lock for longer than an update waits
};

class AppError : public std::runtime_error {
 public:
  // `message` is UTF-8, exactly the text the user should read (no trailing "." added here:
  // the error display adds it by its own rule). `cause` says why it failed, in English, where
  // the OS told (a file operation, its path and the OS's error): for tools and tests. The
  // updater shows the message alone.
  AppError(ErrorKind kind, const std::string& message, const std::string& cause = std::string())
      : std::runtime_error(message),
        kind_(kind),
        cause_(cause.empty() ? nullptr : std::make_shared<const std::string>(cause)) {}
  ErrorKind kind() const { return kind_; }
  // "" when nothing more is known than the message says.
  std::string cause() const { return cause_ ? *cause_ : std::string(); }

 private:
  ErrorKind kind_;
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const std::string> cause_;
};

}  // namespace updater
