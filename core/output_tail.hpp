#pragma once
// Drains a child's output pipe on its own thread and keeps the last bytes of
// it, so an error report can quote what ffmpeg said before it failed while the
// child never blocks on a full pipe.
//
// ffmpeg's version banner ("ffmpeg version ..." and the build lines under it,
// printed before anything else) is left out: it says nothing about a failure
// and would push the lines that do out of the kept bytes.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tapeloom {

// The line of a child's error output that says what went wrong: the last one
// carrying a system error's text ("No space left on device") or a reader's
// ("Invalid data found when processing input"), else the last one naming an
// error, else the last one saying something failed, else the last line. An
// encoder's stream details and statistics after the cause ("Input #0, …",
// "[libx264 @ …] kb/s:…", "Conversion failed!") are passed over so. Empty
// for empty output.
std::string cause_line(std::string_view output);

class OutputTail {
 public:
  // Takes ownership of `fd`; reads it until end of file.
  explicit OutputTail(int fd, std::size_t keep_bytes = 4096);
  ~OutputTail();
  OutputTail(const OutputTail&) = delete;
  OutputTail& operator=(const OutputTail&) = delete;

  // Waits for end of file and returns the kept tail (whitespace-trimmed).
  std::string join();
  // The tail read so far, without waiting.
  std::string snapshot() const;

 private:
  void run(int fd);
  // Keeps a whole line (its line feed included), or a piece of one too long
  // to wait for, unless the line belongs to the banner. Called with mu_ held.
  void take(std::string_view bytes);

  std::size_t keep_;
  mutable std::mutex mu_;
  std::string tail_;     // guarded by mu_
  std::string partial_;  // a line not yet ended; guarded by mu_
  // Where the next bytes stand, and what became of the line they continue;
  // guarded by mu_.
  bool at_line_start_ = true;
  bool in_banner_ = false;
  bool dropping_line_ = false;
  std::thread thread_;
};

}  // namespace tapeloom
