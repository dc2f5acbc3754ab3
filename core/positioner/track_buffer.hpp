#pragma once

// A positioner that plays an uploaded timed track on its own clock. Each
// call is one request; the reply text is returned as received, the status
// as its parsed record.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "positioner/brantle_codec.hpp"

namespace tarnwick {

class TrackBuffer {
 public:
  virtual ~TrackBuffer() = default;

  virtual boost::asio::awaitable<Result<std::string>> ts_new() = 0;
  virtual boost::asio::awaitable<Result<std::string>> ts_point(std::int32_t az_tenths,
                                                               std::int32_t el_tenths,
                                                               std::int32_t t_ms) = 0;
  virtual boost::asio::awaitable<Result<std::string>> ts_prep() = 0;
  virtual boost::asio::awaitable<Result<std::string>> ts_go() = 0;
  virtual boost::asio::awaitable<Result<brantle::TrackStatus>> ts_status() = 0;
  virtual boost::asio::awaitable<Result<std::string>> ts_stop() = 0;
  virtual boost::asio::awaitable<Result<std::string>> ts_clear() = 0;
};

}  // namespace tarnwick
