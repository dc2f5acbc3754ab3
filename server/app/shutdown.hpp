#pragma once

#include <chrono>
#include <functional>

namespace tarnwick {

// SIGTERM and SIGINT end the process cleanly with status 0: saves under way
// finish, the server's WebSockets are closed with "going away", the log is
// flushed. A second signal ends the process at once.
//
// Blocks both signals in the calling thread, and so in every thread it starts
// later, then starts the thread that waits for them. Call first in main,
// before any other thread exists.
void start_signal_handling();

// The server's part of a clean end: stop accepting and close the sessions,
// waiting at most the given time. Set by the server thread once it serves.
void set_server_stop(std::function<void(std::chrono::milliseconds)> stop);

// Whether a clean end is under way (the server stops as part of it).
bool clean_end_begun();

// Flushes the log and standard streams and ends the process with `status`,
// without running destructors under the feet of the other threads.
[[noreturn]] void end_process(int status);

}  // namespace tarnwick
