/*
 * Hands the command line to run_main with record_script as recorder.
 */
#include "cli/cli.hpp"

int main(int argc, char** argv) { return tapeloom::run_main(argc, argv, tapeloom::record_script); }
