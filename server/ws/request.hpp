#pragma once

#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "common/result.hpp"

namespace tarnwick {

// The largest request frame that is parsed; a longer one is malformed.
inline constexpr std::size_t max_request_bytes = 1 << 20;

struct Request {
  std::string id;
  std::string cmd;
  json::Document args;  // an empty object when the request had none
};

// Parses one request frame: an object with `id` and `cmd` strings and an
// optional `args`, or the array [id, cmd, args?]. The error is the reader's
// description of the fault.
Result<Request> parse_request(std::string_view frame);

// The response to a request as compact wire text.
std::string response_text(const std::string& id, const Result<json::Json>& result);

}  // namespace tarnwick
