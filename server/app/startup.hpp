#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace tarnwick {

// The frontend directory: beside the executable, else the install the
// executable belongs to (../share/tarnwick/frontend), else the system-wide
// install, else the source tree's copy recorded at build time (unchecked).
std::filesystem::path choose_frontend_dir(const std::filesystem::path& executable);

// The address the interface is opened at: loopback for an unspecified
// listen address, the listen address itself otherwise.
std::string interface_url(const boost::asio::ip::tcp::endpoint& listen);

// The server thread's whole life: the start sequence, then serving until
// the process ends. Returns only when the server cannot start or stops with
// an error, after writing the reason to standard error.
void run_server_thread();

}  // namespace tarnwick
