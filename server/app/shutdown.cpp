/*
 * A thread of its own waits for SIGTERM and SIGINT with sigwait while every other thread keeps
 * them blocked. The first signal sets the ending flag and starts a detached thread that holds file
 * writes, runs the stop function the server registered, and ends the process. A second signal
 * exits at once. The stop function sits under a mutex because the server thread sets and clears it
 * while the ending thread copies it.
 */
#include "app/shutdown.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "common/log.hpp"
#include "platform/files.hpp"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

std::atomic<bool> ending{false};
std::mutex stop_mutex;
std::function<void(std::chrono::milliseconds)> server_stop;

void end_cleanly(int signal_number) {
  auto log = logger_for("tarnwick_server");
  log->info("received {}: ending", signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
  // Saves first: a command that is writing a file finishes it, and none
  // starts after this.
  if (!platform::hold_file_writes(10s)) {
    log->warn("a file write did not finish in time; its old file stays");
  }
  std::function<void(std::chrono::milliseconds)> stop;
  {
    std::lock_guard lock(stop_mutex);
    // The copy is taken under the lock and called outside it, so a slow shut_down never holds the
    // mutex against set_server_stop.
    stop = server_stop;
  }
  if (stop) {
    stop(3s);
  }
  log->info("ended");
  end_process(0);
}

void wait_for_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  bool asked = false;
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) {
      continue;
    }
    if (asked) {
      // Asked twice: the clean end takes too long for the one asking.
      std::fflush(nullptr);
      // This skips the logger flush end_process does; the status is 128 plus the signal number, so
      // 143 for SIGTERM.
      _exit(128 + signal_number);
    }
    asked = true;
    ending = true;
    std::thread(end_cleanly, signal_number).detach();
  }
}

}  // namespace

void start_signal_handling() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // pthread_sigmask returns its error number instead of setting errno, hence strerror(rc).
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    std::fprintf(stderr, "tarnwick: cannot block signals: %s\n", std::strerror(rc));
    return;
  }
  std::thread(wait_for_signals).detach();
}

void set_server_stop(std::function<void(std::chrono::milliseconds)> stop) {
  std::lock_guard lock(stop_mutex);
  server_stop = std::move(stop);
}

bool clean_end_begun() {
  return ending;
}

void end_process(int status) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace tarnwick
