#pragma once
// The top of a thread, or of a task handed to one: an exception that escapes
// the function run there (a broken invariant, never an outcome a caller
// branches on) becomes a value that the thread's owner reads at join, instead
// of ending the process.
#include <exception>
#include <expected>
#include <string>
#include <type_traits>

namespace tapeloom {

// An exception that escaped, kept for rethrowing, with its message.
struct Panic {
  std::exception_ptr exception;
  std::string what;  // what() of a std::exception, else "unknown failure"
};

// The exception's message ("unknown failure" for a non-standard one).
std::string exception_text(const std::exception_ptr& e);

// Runs `fn`; its result, or the exception that escaped it.
template <class F>
std::expected<std::invoke_result_t<F&>, Panic> catch_panic(F&& fn) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    return std::unexpected(Panic{e, exception_text(e)});
  }
}

}  // namespace tapeloom
