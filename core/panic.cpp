/*
 * Gets an exception's message by rethrowing it; the pointer must not be null.
 */
#include "core/panic.hpp"

namespace tapeloom {

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace tapeloom
