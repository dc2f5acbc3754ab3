#include "commands/families.hpp"

namespace tarnwick::commands {

void add_all_families(HandlerMap& m) {
  add_station_commands(m);
  add_pass_details_command(m);
  add_positioner_commands(m);
  add_radio_commands(m);
  add_track_commands(m);
  add_target_commands(m);
}

}  // namespace tarnwick::commands
