#pragma once

#include <string>

namespace tarnwick::platform {

// Opens `url` in the user's default browser without waiting; a failure to
// start the opener is ignored. No shell is involved.
void open_in_browser(const std::string& url);

// Whether a graphical session is there to show a browser and a tray.
bool has_graphical_session();

// This machine's host name, or empty when it cannot be read.
std::string host_name();

}  // namespace tarnwick::platform
