#pragma once
// Failures are reported by exceptions. Exception carries the text the default error box shows;
// EAbort is the silent one: it ends the current action and shows nothing.
#include <stdexcept>
#include <string>

#include <QString>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& Message() const { return message_; }

 private:
  QString message_;
};

// A file that cannot be opened, read or written, or a picture that is not valid.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};
