#pragma once
// The configuration step: turns the command line, the environment and the configuration file into the
// settings record, opens the log files, and starts the log-closing task. Ends the process on a fatal failure.

namespace config {

void Initialize(int argc, char** argv);

}  // namespace config
