#pragma once

#include "commands/dispatch.hpp"

namespace tarnwick::commands {

// Adds the handlers of every command family that is built.
void add_all_families(HandlerMap& m);

// Log, ground station, element cache, catalogue, passes, operating mode,
// radio offsets, remote access and mission status.
void add_station_commands(HandlerMap& m);

// get_pass_details: the directions and refined maximum of one pass.
void add_pass_details_command(HandlerMap& m);
// Rotator configuration, positioner connection, drive state and motion.
void add_positioner_commands(HandlerMap& m);

// Radio configuration, connection, tuning, tones, operating modes and
// Doppler retuning.
void add_radio_commands(HandlerMap& m);

// Satellite track sessions and body tracks.
void add_track_commands(HandlerMap& m);

// The active target's preview, direction and Doppler; the Sun and the Moon.
void add_target_commands(HandlerMap& m);

}  // namespace tarnwick::commands
