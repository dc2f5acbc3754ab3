#include "commands/families.hpp"

namespace tarnwick::commands {

void add_all_families(HandlerMap&) {}

}  // namespace tarnwick::commands
