#pragma once

#include <filesystem>
#include <string>

namespace tarnwick {

// The cache directory's "logs" folder.
std::filesystem::path log_dir();

// The full path of the current log file, tarnwick.log.
std::string log_file_path();

// Sends every record at INFO and above, of every target, as one formatted
// line to the rotating log file, or to standard output when the file cannot
// be opened. Loggers created earlier are re-pointed too. Problems are
// reported on standard error and never stop the process. Called once, first
// thing at start, before other threads log.
void setup_logging();

}  // namespace tarnwick
