/*
 * Builds errors as a list of texts: msg() starts it with one layer, user() and sys() build on
 * that, and context() inserts in front, so the original text stays last.
 */
#include "core/error.hpp"

#include <cstring>

namespace tapeloom {

Error Error::msg(std::string text) {
  Error e;
  e.layers_.push_back(std::move(text));
  return e;
}

Error Error::user(std::string message) {
  Error e = msg(std::move(message));
  e.user_ = true;
  return e;
}

Error Error::sys(std::string context, int errnum) {
  Error e = msg(std::strerror(errnum));
  return std::move(e).context(std::move(context));
}

Error Error::context(std::string text) && {
  layers_.insert(layers_.begin(), std::move(text));
  return std::move(*this);
}

Error Error::context(std::string text) const& {
  // Works on a copy, leaving this error without the new layer.
  Error copy = *this;
  return std::move(copy).context(std::move(text));
}

std::string Error::chain() const {
  std::string out;
  for (const auto& layer : layers_) {
    if (!out.empty()) out += ": ";
    out += layer;
  }
  return out;
}

}  // namespace tapeloom
