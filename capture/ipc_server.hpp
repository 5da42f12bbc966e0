#pragma once
// The tool's end of the control channel to one script runner: a Unix-domain
// socket at a path of the caller's choosing, serving exactly one connection.
//
// Threads: `bind` starts the accept thread; once a connection is accepted it
// starts a reader and a writer for it and ends. The reader decodes each line
// and puts the message on the message queue (the caller receives from it);
// the writer takes replies from the reply queue (the caller sends into it) and
// writes each as one line. Both queues are bounded: a full queue makes its
// producer wait. The server has no lock of its own; the threads share only the
// queues, the wake descriptor and the atomic count below.
//
// The message queue closes once the accept thread and the reader have both
// ended; messages already queued are still received. `shutdown` (also run by
// the destructor) wakes and joins every thread and removes the socket file.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/socket.h>

#include "core/text.hpp"
#include "capture/ipc_messages.hpp"
#include "capture/ipc_socket.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/log.hpp"

namespace tapeloom {

// How lines become messages and replies become lines. The error texts end up
// in the server's log events.
template <class In, class Out>
struct IpcCodec {
  // `text` is one line, trimmed and non-empty.
  std::function<std::expected<In, std::string>(std::string_view text)> decode;
  // The reply's JSON text, without the line feed.
  std::function<std::expected<std::string, std::string>(const Out& reply)> encode;
};

template <class In, class Out>
class BasicIpcServer {
 public:
  static constexpr std::size_t kQueueCapacity = 64;
  // A longer line is logged and dropped; the connection goes on.
  static constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

  // Binds the socket (file mode 0600) and starts accepting. Call it before the
  // runner is started, so the path is bound when the runner connects.
  static Result<std::unique_ptr<BasicIpcServer>> bind(const std::filesystem::path& path, IpcCodec<In, Out> codec) {
    auto wake = WakeFd::create();
    if (!wake) return fail(wake.error());
    auto listener = bind_ipc_listener(path);
    if (!listener) return fail(listener.error());
    std::unique_ptr<BasicIpcServer> server(
        new BasicIpcServer(std::move(*listener), std::move(*wake), std::move(codec)));
    server->accept_thread_ = std::thread([s = server.get()] { s->accept_loop(); });
    return server;
  }

  ~BasicIpcServer() { shutdown(); }
  BasicIpcServer(const BasicIpcServer&) = delete;
  BasicIpcServer& operator=(const BasicIpcServer&) = delete;

  // The next message in line order, waiting while none is queued; nullopt once
  // the queue has ended (closed and drained).
  std::optional<In> receive() { return messages_.receive(); }
  // As `receive`, waiting at most `timeout`; `messages_ended` tells a timeout
  // from the end.
  template <class Rep, class Period>
  std::optional<In> receive_for(std::chrono::duration<Rep, Period> timeout) {
    return messages_.receive_for(timeout);
  }
  bool messages_ended() const { return messages_.closed(); }
  // A peer has connected (its messages may still be on their way).
  bool connected() const { return connected_.load(std::memory_order_acquire); }

  // Queues a reply for the writer, waiting while the reply queue is full.
  // Success means queued, not yet written.
  Status send_server_message(Out reply) {
    if (!replies_.send(std::move(reply))) return fail("IPC write channel closed");
    return {};
  }

  // No more replies: the writer writes those queued, then shuts down the
  // connection's sending direction, so the runner reads end of input.
  void close_replies() { replies_.close(); }
  // No more receiving: the reader ends at its next delivery.
  void close_messages() { messages_.close(); }

  // Wakes and joins every thread, then removes the socket file. Replies
  // already queued are written as far as the socket takes them without
  // waiting; messages already queued can still be received.
  void shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    wake_.signal();
    messages_.close();
    replies_.close();
    if (accept_thread_.joinable()) accept_thread_.join();
    if (reader_thread_.joinable()) reader_thread_.join();
    if (writer_thread_.joinable()) writer_thread_.join();
    remove_socket_file(listener_);
  }

  const std::filesystem::path& socket_path() const { return listener_.path; }

 private:
  BasicIpcServer(IpcListener listener, WakeFd wake, IpcCodec<In, Out> codec)
      : listener_(std::move(listener)), wake_(std::move(wake)), codec_(std::move(codec)) {}

  // The accept thread holds one sending end of the message queue and the
  // receiving end of the reply queue until it hands the latter to the writer.
  void accept_loop() {
    auto accepted = accept_same_user(listener_.fd.get(), wake_.get());
    listener_.fd.reset();  // one connection is served; later attempts are refused
    if (!accepted) log_error(kIpcLogTarget, "IPC: accept failed: {}", accepted.error().chain());
    if (accepted && *accepted) {
      auto conn = std::make_shared<UniqueFd>(std::move(**accepted));
      connected_.store(true, std::memory_order_release);
      message_senders_.fetch_add(1);
      reader_thread_ = std::thread([this, conn] { connection_reader(conn); });
      writer_thread_ = std::thread([this, conn] { connection_writer(conn); });
    } else {
      replies_.close();
    }
    release_message_sender();
  }

  void connection_reader(std::shared_ptr<UniqueFd> conn) {
    LineReader lines(conn->get(), wake_.get(), kMaxLineBytes);
    std::string line;
    for (;;) {
      auto outcome = lines.next(line);
      if (outcome == LineReader::Outcome::end) break;
      if (outcome == LineReader::Outcome::too_long) {
        log_warn(kIpcLogTarget, "IPC: failed to parse client message: line longer than {} bytes", kMaxLineBytes);
        continue;
      }
      if (!is_valid_utf8(line)) {
        // One bad line costs that line only: the session it belongs to goes on.
        log_warn(kIpcLogTarget, "IPC: failed to parse client message: stream did not contain valid UTF-8");
        continue;
      }
      std::string_view text = trim_unicode_space(line);
      if (text.empty()) continue;
      auto message = codec_.decode(text);
      if (!message) {
        log_warn(kIpcLogTarget, "IPC: failed to parse client message: {}", message.error());
        continue;
      }
      if (!messages_.send(std::move(*message))) break;
    }
    release_message_sender();
  }

  void connection_writer(std::shared_ptr<UniqueFd> conn) {
    while (auto reply = replies_.receive()) {
      auto text = codec_.encode(*reply);
      if (!text) {
        log_error(kIpcLogTarget, "IPC: failed to serialise ServerMessage: {}", text.error());
        continue;
      }
      text->push_back('\n');
      if (!write_all(conn->get(), wake_.get(), *text)) break;
    }
    ::shutdown(conn->get(), SHUT_WR);
    replies_.close();  // later sends fail; anything still queued is dropped
  }

  void release_message_sender() {
    if (message_senders_.fetch_sub(1) == 1) messages_.close();
  }

  IpcListener listener_;  // fd: owned by the accept thread while it runs
  WakeFd wake_;
  const IpcCodec<In, Out> codec_;
  Channel<In> messages_{kQueueCapacity};
  Channel<Out> replies_{kQueueCapacity};
  std::atomic<int> message_senders_{1};  // the accept thread's; the reader adds its own
  std::thread accept_thread_;
  std::atomic<bool> connected_{false};  // set by the accept thread
  std::thread reader_thread_;  // written by the accept thread, joined after it
  std::thread writer_thread_;  // likewise
  bool shut_down_ = false;     // the owner's thread only
};

// The server of the script runner's protocol.
using IpcServer = BasicIpcServer<ClientMessage, ServerMessage>;

// Binds `path` (mode 0600; a stale socket of this user there is replaced,
// anything else refused) and starts accepting the runner's connection.
Result<std::unique_ptr<IpcServer>> ipc_bind(const std::filesystem::path& path);

}  // namespace tapeloom
