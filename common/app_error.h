#pragma once
// The one exception type of the program: a failure that carries the text the user is shown.
// Every failure the updater reports travels as an AppError (or a std::exception whose what()
// is UTF-8 text); nothing is handled where it arises, the default error display shows it.

#include <stdexcept>
#include <string>

class AppError : public std::runtime_error {
 public:
  // `message` is UTF-8, exactly the text the user should read (no trailing "." added here:
  // the error display adds it by its own rule).
  explicit AppError(const std::string& message) : std::runtime_error(message) {}
};
