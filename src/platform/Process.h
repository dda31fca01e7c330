#pragma once

#include <optional>
#include <string>

namespace ziredoro::platform {

// Removes the temporary files still in flight, flushes C stdio and ends the
// process with `status` at once, without static destructors (worker threads
// may still be running).
[[noreturn]] void terminateProcess(int status);

// Test seam for runs of the program: counts the steps of the file writes
// (the file code calls it at each), and when RODODIRU_TEST_STOP_AT_WRITE_STEP
// names the count just reached, stops the process (SIGSTOP) so that a test
// can act at that known moment. Without the variable it does nothing.
void writeStepForTesting();

// Absolute path of the running executable (from /proc/self/exe).
std::optional<std::string> executablePath();

}  // namespace ziredoro::platform
