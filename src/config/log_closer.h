#pragma once

namespace config {

// Starts the log-closing task: on the first SIGINT or SIGTERM it closes the two log files. It runs on a
// thread of its own with its own signal set, so the server's shutdown still receives the same signals.
void StartLogClosingTask();

}  // namespace config
