#pragma once
// Drains a child's output pipe on its own thread and keeps the last bytes of
// it, so an error report can quote what ffmpeg said before it failed while the
// child never blocks on a full pipe.
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace tapeloom {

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

  std::size_t keep_;
  mutable std::mutex mu_;
  std::string tail_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace tapeloom
