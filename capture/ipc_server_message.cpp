#include "capture/ipc_messages.hpp"
#include "core/json_text.hpp"

namespace tapeloom {
namespace {

void append_member_name(std::string& out, std::string_view name) {
  out.push_back(',');
  append_json_string(out, name);
  out.push_back(':');
}

void append_text_member(std::string& out, std::string_view name, std::string_view value) {
  append_member_name(out, name);
  append_json_string(out, value);
}

struct ReplyWriter {
  std::string& out;
  void operator()(const server::Started& r) {
    begin("started");
    append_text_member(out, "session_id", r.session_id);
  }
  void operator()(const server::Stopped& r) {
    begin("stopped");
    append_text_member(out, "session_id", r.session_id);
    append_member_name(out, "frame_count");
    append_u64(out, r.frame_count);
    append_member_name(out, "duration_s");
    append_f64(out, r.duration_s);
  }
  void operator()(const server::AllStopped&) { begin("all_stopped"); }
  void operator()(const server::Error& r) {
    begin("error");
    append_text_member(out, "code", r.code);
    append_text_member(out, "message", r.message);
  }
  void begin(std::string_view tag) {
    out += "{\"type\":";
    append_json_string(out, tag);
  }
};

}  // namespace

std::string encode_server_message(const ServerMessage& reply) {
  std::string out;
  std::visit(ReplyWriter{out}, reply);
  out.push_back('}');
  return out;
}

}  // namespace tapeloom
