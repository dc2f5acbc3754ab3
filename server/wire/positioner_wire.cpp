/*
 * Maps an axis status and a rotator's capability flags to flat json::Json objects whose keys match
 * the struct fields.
 */
#include "wire/positioner_wire.hpp"

namespace tarnwick {

json::Json to_json(const AxisStatus& s) {
  return json::Json{{"degrees", s.degrees}, {"encoder_count", s.encoder_count}, {"homed", s.homed}};
}

json::Json to_json(const RotatorCapabilities& c) {
  return json::Json{{"buffered_tracking", c.buffered_tracking},
                    {"has_enable", c.has_enable},
                    {"has_home", c.has_home},
                    {"has_jog", c.has_jog}};
}

}  // namespace tarnwick
