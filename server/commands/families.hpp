#pragma once

#include "commands/command.hpp"

namespace tarnwick::commands {

// Adds the commands of every family, in the order of the class table.
void add_all_families(CommandList& list);

// The server itself: version, build facts and the log.
void add_server_commands(CommandList& list);

// The ground station and its grid square.
void add_ground_station_commands(CommandList& list);

// The element cache: what it holds and its refresh.
void add_element_cache_commands(CommandList& list);

// The catalogue, the selection, the user's satellites and operating modes.
void add_catalogue_commands(CommandList& list);

// get_passes: the pass table of the selected satellites.
void add_pass_commands(CommandList& list);

// get_pass_details: the directions and refined maximum of one pass.
void add_pass_details_command(CommandList& list);

// What the shared state holds for the tabs: radio offsets, remote access
// and the mission status.
void add_shared_state_commands(CommandList& list);

// Rotator configuration, positioner connection, drive state and motion.
void add_positioner_commands(CommandList& list);

// Radio configuration, connection, tuning, tones, operating modes and
// Doppler retuning.
void add_radio_commands(CommandList& list);

// Satellite track sessions and body tracks.
void add_track_commands(CommandList& list);

// The active target's preview, direction and Doppler; the Sun and the Moon.
void add_target_commands(CommandList& list);

}  // namespace tarnwick::commands
