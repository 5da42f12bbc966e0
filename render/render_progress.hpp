#pragma once
// The progress line of one session's render: its label (the session name)
// and the setter of the line's message, which the terminal display provides.
#include <cstdint>
#include <functional>
#include <string>

namespace tapeloom {

struct RenderProgress {
  std::string label;
  // Replaces the line's message; may be empty (no display). Called on the
  // render's thread; the display must be safe to use from any thread.
  std::function<void(const std::string&)> set_message;
};

// Sets the message "<label> · <p>%", p = done ÷ total × 100 capped at 100 and
// rounded to a whole number (halves away from zero).
void progress_percent_message(const RenderProgress& progress, std::uint64_t done, std::uint64_t total);

}  // namespace tapeloom
