/*
 * Runs each script on its own thread, bounded by a semaphore, and folds the outcomes into one
 * status. run_scripts_in_parallel takes a permit before it starts a thread, and record_script_task
 * gives it back once the recording returns. Each task sends one outcome through a channel, and the
 * launching thread sorts these into script errors and internal failures for
 * summarize_script_failures.
 */
#include "cli/parallel.hpp"

#include <pthread.h>
#include <sched.h>

#include <fmt/format.h>

#include <thread>

#include "cli/internal_failure.hpp"
#include "cli/logging.hpp"
#include "cli/open_issue.hpp"
#include "core/channel.hpp"
#include "core/log.hpp"

namespace tapeloom {
namespace {

constexpr const char* kTarget = "tapeloom::parallel";

struct TaskOutcome {
  std::string script;
  std::optional<Status> result;  // nullopt: the task failed internally
  std::string internal_error;
};

std::string crash_note() {
  return fmt::format(
      "\nThis is a CLI bug, not a problem with your script.\nPlease report it at {}\nwith the output of "
      "`{}=debug tapeloom record …`.",
      issues_page_address(), kLogEnvVar);
}

}  // namespace

std::uint64_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the processors this process may use: pinned to 2 of 16, it gets
  // 2.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint64_t>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 4;
}

std::pair<std::string, Status> record_script_task(FifoSemaphore::Permit permit, const RecordScriptArgs& args,
                                                  const RecordScriptFn& record) {
  Status result = record(args);
  { auto returned = std::move(permit); }
  return {args.script.string(), std::move(result)};
}

Status summarize_script_failures(const std::vector<ScriptFailure>& failures,
                                 const std::vector<std::string>& internal_errors) {
  const std::size_t f = failures.size();
  const std::size_t p = internal_errors.size();
  if (f == 0 && p == 0) return {};
  std::string heading;
  // Two failures and one internal error give "2 script(s) failed, plus 1 internal error"; the
  // crash headings are for runs with internal errors alone.
  if (f > 0 && p == 0) heading = fmt::format("{} script(s) failed", f);
  else if (f > 0) heading = fmt::format("{} script(s) failed, plus {} internal error{}", f, p, p == 1 ? "" : "s");
  else if (p == 1) heading = "Tapeloom CLI crashed (internal error)";
  else heading = fmt::format("Tapeloom CLI crashed ({} internal errors)", p);
  std::string body;
  for (const auto& failure : failures) body += fmt::format("  - {}: {}\n", failure.script, failure.error.chain());
  for (const auto& text : internal_errors) body += fmt::format("  - internal error (panic): {}\n", text);
  if (p > 0) body += crash_note();
  while (body.ends_with('\n')) body.pop_back();
  return fail(Error::user(heading + ":\n" + body));
}

Status run_scripts_in_parallel(const std::vector<std::filesystem::path>& scripts,
                               const std::vector<std::filesystem::path>& socket_paths,
                               const RecordScriptArgs& common, std::uint64_t limit, const RecordScriptFn& record) {
  FifoSemaphore semaphore(static_cast<std::size_t>(limit));
  // Room for one outcome per script, since none is received until every task has been started.
  Channel<TaskOutcome> finished(scripts.size());
  std::vector<std::thread> tasks;
  tasks.reserve(scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    RecordScriptArgs args = common;
    args.script = scripts[i];
    args.socket_path = socket_paths[i];
    args.concurrency = 1;
    args.prints_status_line = false;
    const std::size_t task_id = i + 1;
    // Blocks the launching thread, not the task: with a limit of 2, the third thread is not
    // created until an earlier task returns its permit.
    FifoSemaphore::Permit permit(semaphore);
    // finished and record are captured by reference, so every thread must be joined before this
    // function returns. The lambda is mutable so that it can move its permit out.
    tasks.emplace_back([permit = std::move(permit), &finished, &record, args = std::move(args), task_id]() mutable {
      TaskOutcome outcome{args.script.string(), std::nullopt, {}};
      // An exception becomes a value here, so the task still sends its outcome and the receiving
      // loop gets one per script.
      auto ran = catch_panic([&] { return record_script_task(std::move(permit), args, record); });
      if (ran) {
        outcome.script = std::move(ran->first);
        outcome.result = std::move(ran->second);
      } else {
        report_internal_failure(ran.error().what);
        outcome.internal_error = fmt::format("task {} panicked with message \"{}\"", task_id, ran.error().what);
      }
      finished.send(std::move(outcome));
    });
    // Thread names count from 0 and task ids from 1, so the thread "script-0" runs task 1.
    pthread_setname_np(tasks.back().native_handle(), fmt::format("script-{}", i).c_str());
  }

  std::vector<ScriptFailure> failures;
  std::vector<std::string> internal_errors;
  for (std::size_t n = 0; n < scripts.size(); ++n) {
    auto outcome = finished.receive();
    if (!outcome) break;
    // An empty result marks an internal failure; a result that holds an error is the script's own
    // failure.
    if (!outcome->result) internal_errors.push_back(std::move(outcome->internal_error));
    else if (!*outcome->result) failures.push_back({outcome->script, std::move(outcome->result->error())});
  }
  for (auto& t : tasks) t.join();
  log_debug(kTarget, "all {} script tasks finished", scripts.size());
  if (common.ui) common.ui->script_status_line();
  return summarize_script_failures(failures, internal_errors);
}

}  // namespace tapeloom
