#pragma once
// The error value every fallible operation returns.
//
// An error has a text and, beneath it, the chain of causes it wraps
// (outermost first). Context added on the way up becomes a new outermost
// layer. A user error carries a message that is ready for the user; it keeps
// being recognised as one however many context layers are put over it, and the
// entry point prints only its message.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tapeloom {

class Error {
 public:
  // A plain error with one text.
  static Error msg(std::string text);
  // A message meant for the user, printed without causes.
  static Error user(std::string message);
  // `context` over the text of the system error `errnum` (strerror).
  static Error sys(std::string context, int errnum);

  // Puts `text` over this error as its new outermost layer.
  Error context(std::string text) &&;
  Error context(std::string text) const&;

  bool is_user() const { return user_; }
  // The user message of a user error (its innermost layer).
  const std::string& user_message() const { return layers_.back(); }
  // Outermost text.
  const std::string& text() const { return layers_.front(); }
  // Every layer, outermost first.
  const std::vector<std::string>& layers() const { return layers_; }
  // "text: cause: cause ...".
  std::string chain() const;

 private:
  std::vector<std::string> layers_;
  bool user_ = false;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error::msg(std::move(text))); }

// Adds context to the error of a failed result, passing success through.
template <class T>
Result<T> with_context(Result<T> r, std::string text) {
  if (!r) return std::unexpected<Error>(std::move(r.error()).context(std::move(text)));
  return r;
}

}  // namespace tapeloom
