#pragma once

#include "commands/dispatch.hpp"

namespace tarnwick::commands {

// Adds the handlers of every command family that is built.
void add_all_families(HandlerMap& m);

}  // namespace tarnwick::commands
