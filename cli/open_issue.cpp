/*
 * Builds the address of an issue form and hands it to a browser program. open_issue prints the
 * address first, so the user can copy it whatever happens next; open_in_browser then runs the
 * program and waits for it to exit. A launch failure becomes a message on standard error rather
 * than a failed status.
 */
#include "cli/open_issue.hpp"

#include <unistd.h>

#include <cstdlib>

#include "cli/command_line.hpp"
#include "cli/terminal.hpp"
#include "core/text.hpp"
#include "core/child_process.hpp"

namespace tapeloom {

std::string_view issue_repository() { return TAPELOOM_ISSUE_REPO; }

std::string issues_page_address() { return std::string(issue_repository()) + "/issues"; }

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      // High four bits first, then the low four: a space, byte 0x20, becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string issue_form_address(bool feature) {
  std::string address = std::string(issue_repository()) + "/issues/new?template=" +
                        (feature ? "feature_request.yml" : "bug_report.yml");
  if (feature) return address;
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"tapeloom-version", kVersion},
      {"os", "Linux"},
      {"arch", "x64 (Intel / AMD64)"},
  };
  // Encoding keeps spaces and punctuation in a value from breaking the query: the arch value
  // becomes "x64%20%28Intel%20%2F%20AMD64%29".
  for (const auto& [name, value] : fields) address += "&" + percent_encode(name) + "=" + percent_encode(value);
  return address;
}

Status open_in_browser(const std::string& address) {
  const char* browser = std::getenv("BROWSER");
  SpawnOptions o;
  o.program = (browser && is_valid_utf8(browser)) ? browser : "xdg-open";
  o.args = {address};
  o.in = Stdio::null;
  o.out = Stdio::null;
  auto child = spawn(o);
  if (!child) return fail(std::move(child.error()).context("failed to run " + o.program));
  auto status = child->wait();
  if (!status) return fail(std::move(status.error()).context("failed to wait for " + o.program));
  // A program that starts but exits unsuccessfully counts as a failure too, so open_issue still
  // tells the user to copy the address.
  if (!status->success()) return fail(o.program + " failed with " + status->describe());
  return {};
}

Status open_issue(bool feature) {
  std::string address = issue_form_address(feature);
  write_all(STDOUT_FILENO, "Opening issue form in your browser:\n  " + address + "\n");
  if (auto opened = open_in_browser(address); !opened) {
    write_all(STDERR_FILENO, "\nCouldn't open the browser automatically (" + opened.error().chain() +
                                 ").\nCopy the URL above and paste it into your browser.\n");
  }
  return {};
}

}  // namespace tapeloom
