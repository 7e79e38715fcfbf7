// The command: scan the arguments, run every input through the pipeline,
// deliver the results, choose the exit status.
#pragma once

#include <span>
#include <string>

namespace pelmot {

// Runs the command on the argument texts after the program path; returns the
// exit status (0 success, 1 some input or output failed, 2 usage error).
int run_command(std::span<const std::string> args);

}  // namespace pelmot
