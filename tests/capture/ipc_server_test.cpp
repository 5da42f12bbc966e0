/*
 * Drives a socket server that turns lines from a client into queued messages and queued replies
 * into lines, checking it from both ends. Most tests bind a server with a plain string codec,
 * connect a Client to the same path, and compare what the server delivers, what the client reads
 * back and what lands in the log. The last test swaps in the real message types and runs their
 * JSON through the same route. Work on the socket goes on beside the test, so waits are bounded by
 * a shared hang deadline rather than fixed sleeps.
 */
#include "capture/ipc_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using namespace std::chrono_literals;
using LineServer = BasicIpcServer<std::string, std::string>;

using testing::kHangDeadline;

// Lines are their own messages; "bad..." lines do not decode and the reply
// "unencodable" cannot be written. `decoded`, when given, counts the lines
// the reader has taken, so a test can wait until it holds one it cannot queue.
IpcCodec<std::string, std::string> line_codec(std::atomic<int>* decoded = nullptr) {
  return {
      .decode = [decoded](std::string_view text) -> std::expected<std::string, std::string> {
        // Counted on entry, before the "bad" check and before the result can be queued. The
        // counter therefore includes rejected lines and the one line a blocked reader still holds.
        if (decoded) ++*decoded;
        if (text.starts_with("bad")) return std::unexpected(std::string("not a message"));
        return std::string(text);
      },
      .encode = [](const std::string& reply) -> std::expected<std::string, std::string> {
        if (reply == "unencodable") return std::unexpected(std::string("cannot encode"));
        return reply;
      },
  };
}

using testing::LogCapture;

// The runner's side of the socket.
class Client {
 public:
  // A failed connect is only recorded, not asserted, because one test expects the refusal. Tests
  // that need the connection check connected() themselves.
  explicit Client(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; with the zero-filled struct this keeps
    // the path terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }
  // Loops because a stream socket may take only part of the data in one call. MSG_NOSIGNAL turns a
  // vanished peer into an error return instead of a SIGPIPE that would kill the test process. The
  // assertion leaves just this function, so the calling test carries on after a failure.
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next line without its line feed; nullopt at end of input, or when
  // none came within the hang deadline.
  std::optional<std::string> read_line() {
    // One deadline covers the whole call, so a peer that trickles bytes without a line feed cannot
    // extend the wait.
    const auto until = testing::deadline_in();
    for (;;) {
      // Looks in the buffer before touching the socket: one read can bring several lines, and the
      // rest must be handed out by later calls even if the peer has closed by then.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      // Rounded up so that a remainder below a millisecond still waits: 0.4 ms becomes 1, where
      // truncation would give 0 and count as a timeout too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "no line and no end of input within " << kHangDeadline.count() << " s";
        return std::nullopt;
      }
      char chunk[4096];
      ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      // End of input and a read error both return nullopt without failing the test, unlike the
      // timeout above. An unfinished line left in the buffer is not returned.
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  std::string buf_;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed bind is
// reported with its error chain and gives null, so each caller has to check the pointer before
// using it.
std::unique_ptr<LineServer> bind_server(const std::filesystem::path& path, std::atomic<int>* decoded = nullptr) {
  auto server = LineServer::bind(path, line_codec(decoded));
  EXPECT_TRUE(server.has_value()) << (server ? "" : server.error().chain());
  return server ? std::move(*server) : nullptr;
}

// Every message up to the end of the queue, however long the reader pauses
// between them; a queue that has not ended by the hang deadline fails the test.
std::vector<std::string> receive_until_end(LineServer& server) {
  std::vector<std::string> got;
  // The time left is worked out anew for each receive, so the deadline bounds the whole drain, not
  // the gap between two messages.
  const auto until = testing::deadline_in();
  while (auto m = server.receive_for(until - std::chrono::steady_clock::now())) got.push_back(*m);
  // receive_for gives nullopt both on timeout and at the end of the queue; messages_ended tells
  // the two apart.
  EXPECT_TRUE(server.messages_ended()) << "the messages did not end within " << kHangDeadline.count() << " s (" << got.size()
                                       << " received)";
  return got;
}

// Seven pieces of input shrink to four messages: blank lines vanish silently, "bad" lines leave a
// warning, and a carriage return before the line feed is stripped along with other outer
// whitespace.
TEST(IpcServer, DeliversLinesInOrderAndSkipsBlankAndBadOnes) {
  testing::TempDir dir;
  LogCapture log;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "s.sock").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type; only the owner may read or write
  // the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Client client(dir / "s.sock");
  ASSERT_TRUE(client.connected());
  client.send("one\n");
  client.send("two\r\n");
  client.send("\n   \t \r\n");
  client.send("bad json\n");
  client.send("\xC2\xA0 three \xE3\x80\x80\n");  // no-break and ideographic spaces trim
  client.send("bad again\n");
  client.send("four");  // last line without a line feed
  // Closing gives the server its end of input, which is what completes "four" and lets the drain
  // below finish.
  client.close();

  EXPECT_EQ(receive_until_end(*server), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_TRUE(server->messages_ended());
  auto events = log.lines();
  // Two events for the two "bad" lines; a warning for the blank ones would push the count up.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, LogLevel::warn);
    EXPECT_EQ(e.target, "tapeloom_capture::ipc_server");
    EXPECT_EQ(e.message, "IPC: failed to parse client message: not a message");
  }
}

TEST(IpcServer, RepliesAreWrittenAsLinesAndClosingRepliesEndsTheRunnersInput) {
  testing::TempDir dir;
  LogCapture log;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  // Replies queued before the runner connects wait for the connection.
  ASSERT_TRUE(server->send_server_message("early"));
  Client client(dir / "s.sock");
  ASSERT_TRUE(client.connected());
  // Queueing succeeds even though the codec will reject this reply: encoding happens later, so the
  // failure shows up in the log and not in the returned status.
  ASSERT_TRUE(server->send_server_message("unencodable"));
  ASSERT_TRUE(server->send_server_message("late"));
  // Replies already queued are still written before the client sees end of input, so "late" must
  // arrive although the close may come first.
  server->close_replies();
  EXPECT_EQ(client.read_line(), "early");
  EXPECT_EQ(client.read_line(), "late");
  EXPECT_EQ(client.read_line(), std::nullopt);  // end of input
  // Read after the client has seen end of input, when the writer is past the reply it could not
  // encode.
  auto events = log.lines();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::error);
  EXPECT_EQ(events[0].message, "IPC: failed to serialise ServerMessage: cannot encode");

  // The receiving direction still works after the sending one has ended.
  client.send("still read\n");
  EXPECT_EQ(server->receive_for(kHangDeadline), "still read");
  EXPECT_EQ(server->send_server_message("x").error().text(), "IPC write channel closed");
}

TEST(IpcServer, ALineThatIsNotUtf8IsSkippedWithAWarningAndReadingGoesOn) {
  testing::TempDir dir;
  LogCapture log;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  Client client(dir / "s.sock");
  // C0 AF is an overlong form of "/" and FF never occurs in UTF-8. Good and broken lines travel in
  // one send, so the check has to work per line and not discard the whole chunk.
  client.send("one\n\xC0\xAF overlong\nd\xFF\ntwo\n");
  client.close();
  EXPECT_EQ(receive_until_end(*server), (std::vector<std::string>{"one", "two"}));
  auto events = log.lines();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, LogLevel::warn);
    EXPECT_EQ(e.message, "IPC: failed to parse client message: stream did not contain valid UTF-8");
  }
}

TEST(IpcServer, OverlongLineIsDroppedAndTheConnectionGoesOn) {
  testing::TempDir dir;
  LogCapture log;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  Client client(dir / "s.sock");
  // One byte over the cap, to pair with the line of exactly the cap sent further down.
  std::string huge(LineServer::kMaxLineBytes + 1, 'x');
  // Sends from its own thread because a line this long can fill the socket buffer and block, while
  // this thread has to keep draining messages.
  std::thread writer([&] {
    client.send("before\n");
    client.send(huge + "\nafter\n");
    client.send(std::string(LineServer::kMaxLineBytes, 'y') + "\n");  // at the cap: kept
    client.close();
  });
  auto got = receive_until_end(*server);
  writer.join();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "before");
  EXPECT_EQ(got[1], "after");
  EXPECT_EQ(got[2].size(), LineServer::kMaxLineBytes);
  auto events = log.lines();
  // A single warning for the whole oversized line, however many reads it took to skip it; "after"
  // arriving shows that reading picks up again at the next line feed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::warn);
  EXPECT_TRUE(events[0].message.starts_with("IPC: failed to parse client message: line longer than"));
}

TEST(IpcServer, FullQueueHoldsTheReaderBackAndKeepsOrder) {
  testing::TempDir dir;
  std::atomic<int> decoded{0};
  auto server = bind_server(dir / "s.sock", &decoded);
  ASSERT_TRUE(server);
  Client client(dir / "s.sock");
  std::string lines;
  // The line count must stay above kQueueCapacity, or the wait below could not succeed. The text
  // comes to 10*2 + 90*3 + 200*4 = 1090 bytes, little enough for the socket buffer, so sending
  // from this thread does not block.
  for (int i = 0; i < 300; ++i) lines += std::to_string(i) + "\n";
  client.send(lines);
  client.close();
  // The reader fills the queue and holds one more line it cannot queue.
  ASSERT_TRUE(testing::wait_until([&] { return decoded.load() > static_cast<int>(LineServer::kQueueCapacity); }));
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) expected.push_back(std::to_string(i));
  // Nothing may be lost or reordered when the blocked reader resumes: the line it held goes in
  // after the queued ones and before those still in the socket.
  EXPECT_EQ(receive_until_end(*server), expected);
}

TEST(IpcServer, SecondConnectionIsNotServed) {
  testing::TempDir dir;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  Client first(dir / "s.sock");
  ASSERT_TRUE(first.connected());
  first.send("hello\n");
  ASSERT_EQ(server->receive_for(kHangDeadline), "hello");  // accepted by now; the listener is closed
  // The socket address is the same, but with the listener closed the connect itself fails. The
  // exchange after it shows that the first connection is undisturbed.
  Client second(dir / "s.sock");
  EXPECT_FALSE(second.connected());
  first.send("again\n");
  EXPECT_EQ(server->receive_for(kHangDeadline), "again");
  ASSERT_TRUE(server->send_server_message("reply"));
  EXPECT_EQ(first.read_line(), "reply");
}

TEST(IpcServer, ClosingTheMessageQueueStopsTheReaderAtItsNextDelivery) {
  testing::TempDir dir;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  Client client(dir / "s.sock");
  client.send("one\n");
  ASSERT_EQ(server->receive_for(kHangDeadline), "one");
  // Closes only the receiving side, while the reader may be waiting for input. The line "two" then
  // reaches a closed queue, so it is never delivered and receive_for reports the end.
  server->close_messages();
  client.send("two\n");
  EXPECT_EQ(server->receive_for(kHangDeadline), std::nullopt);
  EXPECT_TRUE(server->messages_ended());
  // Replies still go out.
  ASSERT_TRUE(server->send_server_message("reply"));
  EXPECT_EQ(client.read_line(), "reply");
}

TEST(IpcServer, WriteFailureClosesTheReplyQueue) {
  testing::TempDir dir;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  Client client(dir / "s.sock");
  client.send("hi\n");
  // Receiving "hi" proves the connection was accepted before the client goes away; otherwise the
  // test could end up closing a connection the server had not yet picked up.
  ASSERT_EQ(server->receive_for(kHangDeadline), "hi");
  client.close();
  // Replies go out until the writer finds the peer gone.
  Status sent;
  // A send only queues the reply, and the write fails later, so the first few may still succeed.
  // The loop repeats until the closed queue refuses one and keeps that status for the checks
  // below.
  testing::wait_until([&] { return !(sent = server->send_server_message("reply")); });
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "IPC write channel closed");
}

TEST(IpcServer, ShutdownWithoutAConnectionEndsEverythingAndRemovesTheSocket) {
  testing::TempDir dir;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->send_server_message("queued while listening"));
  server->shutdown();
  EXPECT_FALSE(std::filesystem::exists(dir / "s.sock"));
  // This receive takes no deadline: it returns because shutdown has ended the queue, and would
  // hang the test if it had not.
  EXPECT_EQ(server->receive(), std::nullopt);
  EXPECT_TRUE(server->messages_ended());
  EXPECT_FALSE(server->send_server_message("late"));
}

TEST(IpcServer, ShutdownWakesAReaderWaitingOnAFullQueueAndKeepsWhatWasQueued) {
  testing::TempDir dir;
  std::atomic<int> decoded{0};
  auto server = bind_server(dir / "s.sock", &decoded);
  ASSERT_TRUE(server);
  Client client(dir / "s.sock");
  std::string lines;
  // The wait below needs more than 1 + kQueueCapacity decoded lines, so 100 lines suffice for a
  // capacity of up to 98.
  for (int i = 0; i < 100; ++i) lines += std::to_string(i) + "\n";
  client.send(lines);
  // Wait until the reader has filled the queue again and holds one more line.
  ASSERT_EQ(server->receive_for(kHangDeadline), "0");
  // One line taken by the test, kQueueCapacity in the queue and one in the reader's hands make
  // kQueueCapacity + 2 decoded lines, the first count that passes this test.
  ASSERT_TRUE(
      testing::wait_until([&] { return decoded.load() > 1 + static_cast<int>(LineServer::kQueueCapacity); }));
  server->shutdown();
  auto rest = receive_until_end(*server);
  ASSERT_FALSE(rest.empty());
  // "0" was taken earlier, so the kept messages begin at "1". The line the reader was holding may
  // not be added on top, hence the upper bound of one full queue.
  EXPECT_EQ(rest.front(), "1");
  EXPECT_LE(rest.size(), LineServer::kQueueCapacity);
  EXPECT_FALSE(std::filesystem::exists(dir / "s.sock"));
}

TEST(IpcServer, ShutdownWakesAnIdleConnection) {
  testing::TempDir dir;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  Client client(dir / "s.sock");
  client.send("hi\n");
  ASSERT_EQ(server->receive_for(kHangDeadline), "hi");
  ASSERT_TRUE(server->send_server_message("bye"));
  server->shutdown();  // the reader waits for input and the writer for replies
  // Queued just before the shutdown and still delivered: shutdown lets pending replies out before
  // the connection ends.
  EXPECT_EQ(client.read_line(), "bye");
  EXPECT_EQ(client.read_line(), std::nullopt);
}

// Another user's process that reaches the socket (here through a mode opened
// up on purpose) is turned away, and the runner's connection is served after it.
TEST(IpcServer, ConnectionsOfAnotherUserAreRefused) {
  // Switching to another user id takes root, so an ordinary run skips the test instead of failing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  testing::TempDir dir;
  LogCapture log;
  auto server = bind_server(dir / "s.sock");
  ASSERT_TRUE(server);
  // Connecting needs search permission on the directory as well as write permission on the socket,
  // so both modes are opened. That leaves the server's own check of the peer as the thing that
  // refuses.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "s.sock").c_str(), 0666), 0);
  // Filled in before the fork, so the child does not have to build a path string, which could
  // allocate memory.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (dir / "s.sock").c_str(), sizeof addr.sun_path - 1);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child drops the group before the user, since without root it could no longer change the
  // group. Its exit code tells the parent what happened: 2 for a failed switch, 3 for a failed
  // connect, 0 once the server has hung up.
  if (pid == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // A complete line that this codec would accept as a message, so silence about it shows it was
    // not read as one. The send leaves out the terminating zero.
    const char line[] = "{\"type\":\"stop\",\"session_id\":\"intruder\"}\n";
    // The server may already have hung up: no SIGPIPE for this child.
    [[maybe_unused]] auto n = ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
    char c;
    [[maybe_unused]] auto r = ::read(fd, &c, 1);  // until the server hangs up
    ::_exit(0);
  }
  int status = 0;
  // The child exits after its read returns, so the refusal is over before the runner connects.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  Client runner(dir / "s.sock");
  ASSERT_TRUE(runner.connected());
  runner.send("mine\n");
  EXPECT_EQ(server->receive_for(kHangDeadline), "mine");
  auto events = log.lines();
  // Just the refusal is logged, and the first message received is "mine": the other user's line is
  // neither delivered nor reported as a parse failure.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "IPC: refused a connection from another user (uid 65534)");
}

TEST(IpcServer, SocketPathRules) {
  testing::TempDir dir;
  {
    // A stale socket of ours (nobody listens) is replaced.
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir / "stale.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // Kept in a variable so this server goes on listening while the next bind tries the same path.
  // The stale file was still there because closing a bound socket does not remove its name.
  auto replaced = LineServer::bind(dir / "stale.sock", line_codec());
  EXPECT_TRUE(replaced.has_value());

  // A live server's socket, a regular file and a too-long path are refused,
  // and nothing at the path is touched.
  auto live = LineServer::bind(dir / "stale.sock", line_codec());
  ASSERT_FALSE(live.has_value());
  EXPECT_NE(live.error().chain().find("listening"), std::string::npos) << live.error().chain();

  testing::write_file(dir / "plain", "keep me");
  auto plain = LineServer::bind(dir / "plain", line_codec());
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(testing::read_file(dir / "plain"), "keep me");

  std::filesystem::create_directory(dir / "a-directory");
  EXPECT_FALSE(LineServer::bind(dir / "a-directory", line_codec()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a-directory"));

  // The file name alone has 120 characters, more than the 108 bytes sun_path holds on Linux.
  auto long_path = dir.path() / std::string(120, 'p');
  EXPECT_FALSE(LineServer::bind(long_path, line_codec()).has_value());
  EXPECT_FALSE(LineServer::bind("", line_codec()).has_value());
}

// The runner's protocol end to end: one line of every kind, broken lines in
// between, and the replies the orchestrator sends.
TEST(IpcServer, ServesTheRunnersProtocol) {
  testing::TempDir dir;
  LogCapture log;
  auto bound = ipc_bind(dir / "run.sock");
  ASSERT_TRUE(bound.has_value()) << bound.error().chain();
  // The first dereference opens the expected, the second the owning pointer inside it; `bound` has
  // to outlive this reference.
  IpcServer& server = **bound;
  Client client(dir / "run.sock");
  ASSERT_TRUE(client.connected());

  // Ordered by the alternatives of the message variant, since the loop below compares each
  // position with index(). A new kind needs its line at the matching place. Both notations occur,
  // objects with a "type" and arrays led by the type name.
  const std::vector<std::string> every_kind = {
      R"({"type":"start","window_handle":"4242","fps":30,"session_id":"demo","config":{"output":{}}})",
      R"(["action","demo","click","#go",null,10,20,null,1])",
      R"({"type":"frame","session_id":"demo","rect":[0,0,1,1],"framing":"wide","timestamp_ms":2})",
      R"({"type":"zoom","session_id":"demo","rect":[0,0,1,1],"framing":"close-up","easing":"ease","timestamp_ms":2})",
      R"({"type":"follow_cursor_start","session_id":"demo","timestamp_ms":3})",
      R"(["follow_cursor_stop","demo",4])",
      R"({"type":"key_combo","session_id":"demo","keys":["Meta","k"],"timestamp_ms":5})",
      R"(["pause","demo",6])",
      R"(["resume","demo",7])",
      R"(["navigated","demo",8])",
      R"(["status_bar_color","demo","#000000",9])",
      R"(["mask_create","demo","m",[0,0,1,1],[0,0,0,0],[0,0,0,255],0,0,0,false,1,10])",
      R"(["mask_keyframe","demo","m",{"opacity":0},100,11])",
      R"(["overlay_create","demo","o",["image","a.png"],"sticky",[0,0,1,1],1,false,[0,0],[0,0],0,12])",
      R"(["overlay_keyframe","demo","o",{},100,13])",
      R"(["background_change","demo",{"type":"solid","color":"#000"},0,14])",
      R"(["caret_move","demo",0.5,0.5,15])",
      R"(["follow_type_start","demo",[0,0,1,1],null,null,16])",
      R"(["follow_type_stop","demo",17])",
      R"(["cursor_hidden","demo",18])",
      R"(["cursor_visible","demo",19])",
      R"(["scroll_gesture","demo",1,2,0,100,20])",
      R"(["drag","demo",[0,0],[1,1],500,null,"drag",[],21])",
      R"(["drop_file","demo",[0,0],[0,0,1,1],"lift",[["doc","pdf","a.pdf"]],500,null,100,22])",
      R"(["say","demo",0,null,"Hi","hi.wav",500,23])",
      R"(["voiceover_meta","demo",true])",
      R"(["music_start","demo","m.mp3",1000,0,false,null,null,0.5,0.2,true,0.1,200,0,24])",
      R"(["music_stop","demo",100,25])",
      R"(["music_resume","demo",100,26])",
      R"(["sfx_manifest","demo",[]])",
      R"(["sfx","demo","pop.wav",50,1,0,0,27])",
      R"({"type":"stop","session_id":"demo"})",
      R"({"type":"abort","session_id":"demo","error":"boom"})",
  };
  // Fails when a kind is added without a sample line here, and keeps the index into every_kind
  // valid in the loop below.
  ASSERT_EQ(every_kind.size(), kClientMessageKindCount);
  const std::vector<std::string> broken = {
      "{not json",
      R"({"type":"explode","session_id":"demo"})",
      R"({"type":"pause","session_id":"demo","timestamp_ms":"soon"})",
  };
  for (std::size_t i = 0; i < every_kind.size(); ++i) {
    client.send(every_kind[i] + "\n");
    // The three broken lines follow the first three good ones, so the stream runs start, broken,
    // action, broken, frame, broken, zoom and so on. They also end in CR LF, mixing both line
    // endings on one connection.
    if (i < broken.size()) client.send(broken[i] + "\r\n");
  }
  for (std::size_t kind = 0; kind < kClientMessageKindCount; ++kind) {
    auto message = server.receive_for(kHangDeadline);
    ASSERT_TRUE(message.has_value()) << "kind " << kind;
    EXPECT_EQ(message->index(), kind) << every_kind[kind];
  }
  ASSERT_TRUE(server.send_server_message(server::Started{.session_id = "demo", .fps = 30}));
  ASSERT_TRUE(server.send_server_message(server::Stopped{.session_id = "demo", .frame_count = 90, .duration_s = 3}));
  ASSERT_TRUE(server.send_server_message(server::Error{.code = "capture_start_failed", .message = "no window"}));
  EXPECT_EQ(client.read_line(), R"({"type":"started","session_id":"demo","fps":30})");
  // The whole number 3 given for duration_s is written as 3.0, while the integer fields carry no
  // fraction.
  EXPECT_EQ(client.read_line(), R"({"type":"stopped","session_id":"demo","frame_count":90,"duration_s":3.0})");
  EXPECT_EQ(client.read_line(), R"({"type":"error","code":"capture_start_failed","message":"no window"})");

  // A line that is not UTF-8 is skipped; the next one is read.
  client.send("[\"pause\",\"d\xFF\",1]\n[\"pause\",\"demo\",2]\n");
  auto after = server.receive_for(kHangDeadline);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(std::holds_alternative<client::Pause>(*after));

  auto events = log.lines();
  // Three broken lines and the one that is not UTF-8 make four warnings.
  ASSERT_EQ(events.size(), broken.size() + 1);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, LogLevel::warn);
    EXPECT_TRUE(e.message.starts_with("IPC: failed to parse client message: ")) << e.message;
  }
  // Events keep the order of sending: index 0 is the line that is not JSON, 1 the unknown type, 2
  // the timestamp given as a string.
  EXPECT_NE(events[1].message.find("unknown variant `explode`"), std::string::npos);
  EXPECT_EQ(events[2].message, "IPC: failed to parse client message: invalid type: string \"soon\", expected u64");
}

}  // namespace
}  // namespace tapeloom
