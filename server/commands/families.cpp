/*
 * Fills one list with the commands of every family, one registration function per family. The call
 * order fixes the order of command_table, and, for a name registered twice, it decides which
 * registration the dispatcher keeps.
 */
#include "commands/families.hpp"

namespace tarnwick::commands {

void add_all_families(CommandList& list) {
  add_server_commands(list);
  add_ground_station_commands(list);
  add_element_cache_commands(list);
  add_catalogue_commands(list);
  add_pass_commands(list);
  add_pass_details_command(list);
  add_shared_state_commands(list);
  add_positioner_commands(list);
  add_radio_commands(list);
  add_track_commands(list);
  add_target_commands(list);
}

}  // namespace tarnwick::commands
