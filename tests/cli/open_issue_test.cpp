/*
 * Checks the issue addresses and the open-issue command that hands one to a browser. The command
 * runs as a process, with BROWSER naming a script that notes its arguments or a program that
 * fails. It prints the address before anything about the browser, and it ends with status 0 either
 * way.
 */
#include "cli/open_issue.hpp"

#include <gtest/gtest.h>

#include "cli/run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

TEST(OpenIssue, Addresses) {
  std::string repo(issue_repository());
  EXPECT_EQ(issue_form_address(true), repo + "/issues/new?template=feature_request.yml");
  EXPECT_EQ(issue_form_address(false), repo +
                                           "/issues/new?template=bug_report.yml&tapeloom-version=1.3.0-rc.1&os=Linux"
                                           "&arch=x64%20%28Intel%20%2F%20AMD64%29");
  EXPECT_EQ(issues_page_address(), repo + "/issues");
  // Letters, digits and the marks - . _ ~ stay as they are; everything else is encoded byte by
  // byte. The accented letter is two bytes in UTF-8 and so becomes %C3%A9.
  EXPECT_EQ(percent_encode("aZ09-._~ /&=\xc3\xa9"), "aZ09-._~%20%2F%26%3D%C3%A9");
}

// The address contains & characters, at which a shell would cut an unquoted command. The count of
// 1 proves that it arrived whole.
TEST(OpenIssue, BrowserGetsTheAddressAsOneArgument) {
  testing::TempDir dir;
  auto args = dir / "args";
  // Prints the number of arguments, then each on its own line.
  auto browser = testing::write_script(dir.path(), "browser", "echo $# > " + args.string() +
                                                                  "; for a in \"$@\"; do echo \"$a\" >> " +
                                                                  args.string() + "; done");
  auto run = testing::run_program(testing::tapeloom_bin() + " open-issue", "BROWSER=" + browser.string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Opening issue form in your browser:\n  " + issue_form_address(false) + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testing::read_file(args), "1\n" + issue_form_address(false) + "\n");
}

TEST(OpenIssue, FailedBrowserIsReportedAndStillSucceeds) {
  // The first program cannot be started, while the second starts and exits with a failure. Both
  // must lead to the same advice.
  for (std::string browser : {"/nonexistent/browser", "false"}) {
    auto run = testing::run_program(testing::tapeloom_bin() + " open-issue --feature", "BROWSER=" + browser);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Opening issue form in your browser:\n  " + issue_form_address(true) + "\n");
    EXPECT_TRUE(run.err.starts_with("\nCouldn't open the browser automatically (")) << run.err;
    EXPECT_TRUE(run.err.ends_with(").\nCopy the URL above and paste it into your browser.\n")) << run.err;
  }
}

}  // namespace
}  // namespace tapeloom
