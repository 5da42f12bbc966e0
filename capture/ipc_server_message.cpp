#include "capture/ipc_messages.hpp"
#include "core/metadata_serializer.hpp"

namespace tapeloom {
namespace {

// "type" first, then the kind's members in declared order; every member is
// always written, except an optional one that has no value.
struct ReplyWriter {
  JsonObjectWriter& w;
  void operator()(const server::Started& r) {
    write_tag_entry(w, "started");
    w.member("session_id", r.session_id);
    write_u64_entry(w, "fps", r.fps);
    if (r.t0_unix_ms) write_u64_entry(w, "t0_unix_ms", *r.t0_unix_ms);
  }
  void operator()(const server::Stopped& r) {
    write_tag_entry(w, "stopped");
    w.member("session_id", r.session_id);
    write_u64_entry(w, "frame_count", r.frame_count);
    write_f64_entry(w, "duration_s", r.duration_s);
  }
  void operator()(const server::AllStopped&) { write_tag_entry(w, "all_stopped"); }
  void operator()(const server::Error& r) {
    write_tag_entry(w, "error");
    w.member("code", r.code);
    w.member("message", r.message);
  }
};

}  // namespace

std::string encode_server_message(const ServerMessage& reply) {
  std::string out;
  JsonObjectWriter w(out);
  std::visit(ReplyWriter{w}, reply);
  w.finish();
  return out;
}

}  // namespace tapeloom
