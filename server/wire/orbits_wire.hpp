#pragma once

// Wire forms of the orbit results: what the commands answer and the events
// carry. Times are RFC 3339 in UTC with "Z"; a missing value is null.

#include "common/json_record.hpp"
#include "orbits/predict.hpp"
#include "orbits/sun_moon.hpp"
#include "orbits/tle_cache.hpp"

namespace tarnwick {

// {"az_deg", "el_deg", "range_km"}
json::Json to_json(const LookAngles& angles);
// {"az_deg", "el_deg"}
json::Json to_json(const Pointing& pointing);
// {"az_deg", "el_deg", "t_ms"}: the tenths as degrees
json::Json to_json(const TrackSample& sample);
// satellite_name, norad_id, orbit_number, aos_time, los_time,
// max_elevation_deg, max_elevation_time
json::Json to_json(const Pass& pass);
// range_rate_km_s and the four optional frequencies and shifts
json::Json to_json(const DopplerResult& doppler);
// {"azimuth_deg", "elevation_deg", "distance_km"}
json::Json to_json(const BodyPosition& position);
// The cache summary: count, fetched_at.
json::Json to_json(const TleCacheInfo& info);

}  // namespace tarnwick
