#pragma once
// `tapeloom open-issue`: opens the new-issue form of the product's issue
// tracker in the browser, prefilled with the version, OS and processor for a
// bug report. The tracker's repository address is a build setting
// (TAPELOOM_ISSUE_REPO).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tapeloom {

// The repository address the build was configured with.
std::string_view issue_repository();
// The tracker's issues page, named by the crash note of a multi-script run.
std::string issues_page_address();
// The new-issue form: a bug report, or an empty feature request.
std::string issue_form_address(bool feature);

// Query-value encoding: letters, digits and "-._~" stay, every other byte
// becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// Starts BROWSER (or the desktop's URL handler) with `address` as its only
// argument, never through a shell, and waits for it.
Status open_in_browser(const std::string& address);

// Prints the address, tries to open it, and says so on standard error when
// that fails. Always succeeds.
Status open_issue(bool feature);

}  // namespace tapeloom
