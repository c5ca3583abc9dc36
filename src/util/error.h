// The one error type of the back end and the Result that carries it.
// Every fallible public function returns Result<T>; the command dispatcher is the only place
// that turns an AppError into what the interface receives (its display text as a JSON string).
#pragma once

#include <cassert>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace odk {

template <typename T>
class Result;

class AppError {
 public:
  // The six kinds, in this order. Io, YamlRead, YamlWrite and Keyring wrap a lower layer's error
  // (kept here as its description); Mail and Invalid carry a message text.
  enum class Kind { kIo, kYamlRead, kYamlWrite, kKeyring, kMail, kInvalid };

  // An operating-system error: description "<system message> (os error N)".
  static AppError io_errno(int error_number);
  static AppError io(const std::error_code& ec);
  // Any other I/O failure, described by its own message.
  static AppError io_message(std::string description);
  // The YAML reader's description; it names the line and column of the problem.
  static AppError yaml_read(std::string description);
  static AppError yaml_write(std::string description);
  static AppError keyring(std::string description);
  static AppError mail(std::string text);
  static AppError invalid(std::string text);
  // The Invalid error whose text is `cause`'s display text: how a lower layer's failure reaches
  // the user when the command reports its errors as Invalid.
  static AppError invalid(const AppError& cause);

  Kind kind() const { return kind_; }
  // The carried description or message, without the kind's prefix.
  const std::string& detail() const { return detail_; }
  // For Io errors made from an errno value: that value, else 0.
  int os_error() const { return os_error_; }

  // What the user sees: "I/O error: …", "could not read YAML: …", "could not write YAML: …",
  // "keyring error: …", "mail error: …", or an Invalid error's text unchanged.
  std::string display() const;
  // The variant name with the carried value in parentheses, e.g. Mail("x"). For debugging only.
  std::string debug() const;
  // The command failure value: the display text as one JSON string.
  std::string to_command_error() const;

  bool operator==(const AppError& other) const = default;

 private:
  // The placeholder a successful Status holds: built inline, as every successful call makes one.
  friend class Result<void>;
  AppError() : kind_(Kind::kInvalid), os_error_(0) {}

  AppError(Kind kind, std::string detail, int os_error = 0)
      : kind_(kind), detail_(std::move(detail)), os_error_(os_error) {}

  Kind kind_;
  std::string detail_;
  int os_error_;
};

// A value or an AppError. Result<void> carries only the error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(AppError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const AppError& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  AppError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, AppError> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& {
    assert(failed_);
    return error_;
  }
  AppError&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  AppError error_;  // Invalid with an empty text until a failure is stored
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace odk

#define ODK_CONCAT_INNER_(a, b) a##b
#define ODK_CONCAT_(a, b) ODK_CONCAT_INNER_(a, b)

// Returns the error of a failed Result<…> expression from the enclosing function.
#define ODK_TRY(expr)                                                     \
  do {                                                                    \
    auto&& odk_try_result_ = (expr);                                      \
    if (!odk_try_result_.ok()) return std::move(odk_try_result_).error(); \
  } while (false)

// `ODK_ASSIGN_OR_RETURN(auto x, f());` declares x from the value of f() or returns its error.
#define ODK_ASSIGN_OR_RETURN(lhs, expr) \
  ODK_ASSIGN_OR_RETURN_IMPL_(ODK_CONCAT_(odk_result_, __LINE__), lhs, expr)
// `tmp` is a variable's name and `lhs` a declaration: neither may be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ODK_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
