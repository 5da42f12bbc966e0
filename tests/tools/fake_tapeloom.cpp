// The tapeloom entry point with a stand-in for recording one script, chosen
// by the script's file name: "fail" in it gives a plain error with a cause,
// "user" a user error, "panic" an exception; "slow" sleeps 300 ms first;
// "hang" waits 30 s (to be interrupted); anything else succeeds.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  return tapeloom::run_main(argc, argv, [](const tapeloom::RecordScriptArgs& a) -> tapeloom::Status {
    std::string name = a.script.filename().string();
    if (name.find("slow") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (name.find("hang") != std::string::npos) std::this_thread::sleep_for(std::chrono::seconds(30));
    if (name.find("panic") != std::string::npos) throw std::logic_error("invariant broken in " + name);
    if (name.find("fail") != std::string::npos) {
      return tapeloom::fail(tapeloom::Error::msg("No such file or directory").context("failed to spawn runner"));
    }
    if (name.find("user") != std::string::npos) return tapeloom::fail(tapeloom::Error::user("Playwright script failed"));
    return {};
  });
}
