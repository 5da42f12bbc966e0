#include "cli/record_script.hpp"

// Stand-in until the recording orchestrator is built into the executable:
// every script fails with a plain error, so a run never reports success for
// work it did not do.
namespace tapeloom {

Status record_script(const RecordScriptArgs& args) {
  args.ui->log_debug_line("Script: " + args.script.string());
  args.ui->script_status_line();
  return fail("recording is not available in this build: " + args.script.string());
}

}  // namespace tapeloom
