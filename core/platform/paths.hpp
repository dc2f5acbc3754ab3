#pragma once

#include <filesystem>

namespace tarnwick::platform {

// Per-user folder for settings (roaming application data) joined with
// "tarnwick". On Linux: $XDG_CONFIG_HOME/tarnwick, else ~/.config/tarnwick.
// Computed anew on every call; never created here.
std::filesystem::path settings_dir();

// Per-user, non-roaming folder for caches and logs joined with "tarnwick".
// On Linux: $XDG_CACHE_HOME/tarnwick, else ~/.cache/tarnwick.
std::filesystem::path cache_dir();

// Where the running executable lives, when the system can tell.
std::filesystem::path executable_path();

}  // namespace tarnwick::platform
