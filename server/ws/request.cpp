/*
 * Parses one WebSocket request frame into a Request and formats the response text. parse_request
 * caps the frame size, parses it with duplicate tracking and finds id, cmd and args in either the
 * object or the array form. It then uses rebase_duplicates to reject duplicated envelope members
 * and keep only the duplicates inside args, re-rooted there. response_text writes the answer
 * directly as text.
 */
#include "ws/request.hpp"

namespace tarnwick {

namespace {

// Moves the duplicates found below `prefix` into `out`, rebased on it.
// Returns false when an envelope member itself (`id`, `cmd`, `args`) is
// duplicated; duplicates inside ignored members are ignored with them.
bool rebase_duplicates(const std::vector<std::string>& all, const std::string& prefix,
                       std::vector<std::string>& out, std::string& envelope) {
  for (const auto& d : all) {
    // A duplicate under the prefix is kept with the prefix cut off, so with "/args" the path
    // "/args/a/b" becomes "/a/b". The '/' check keeps "/argsx" out, and other paths such as
    // "/extra" are skipped.
    if (d.size() > prefix.size() && d.compare(0, prefix.size(), prefix) == 0 &&
        d[prefix.size()] == '/') {
      out.push_back(d.substr(prefix.size()));
    } else if (d == "/id" || d == "/cmd" || d == prefix) {
      envelope = d;
      return false;
    }
  }
  return true;
}

Result<std::string> string_member(const json::Json& v, std::string_view name) {
  if (!v.is_string()) {
    return fail("invalid type: " + json::describe(v) + ", expected a string for `" +
                std::string(name) + "`");
  }
  return v.get<std::string>();
}

}  // namespace

Result<Request> parse_request(std::string_view frame) {
  // Oversized frames are refused before parsing: 1048576 bytes pass and 1048577 fail.
  if (frame.size() > max_request_bytes) {
    return fail("request of " + std::to_string(frame.size()) + " bytes exceeds the limit of " +
                std::to_string(max_request_bytes));
  }
  auto doc = json::parse_document(frame);
  if (!doc) {
    return fail(doc.error());
  }
  json::Json& v = doc->value;
  const json::Json* id = nullptr;
  const json::Json* cmd = nullptr;
  json::Json* args = nullptr;
  std::string args_pointer;
  if (v.is_object()) {
    auto find = [&v](const char* key) -> json::Json* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    id = find("id");
    cmd = find("cmd");
    args = find("args");
    args_pointer = "/args";
    if (id == nullptr) {
      return fail("missing field `id`");
    }
    if (cmd == nullptr) {
      return fail("missing field `cmd`");
    }
  } else if (v.is_array()) {
    // ["7","ping"] has no args, while ["7","ping",{}] takes element 2, whose duplicates sit below
    // "/2".
    if (v.size() < 2 || v.size() > 3) {
      return fail("invalid length " + std::to_string(v.size()) +
                  ", expected an array of 2 or 3 elements");
    }
    id = &v[0];
    cmd = &v[1];
    if (v.size() == 3) {
      args = &v[2];
    }
    args_pointer = "/2";
  } else {
    return fail("invalid type: " + json::describe(v) + ", expected a request object");
  }

  Request request;
  std::string envelope;
  // Duplicates are checked before types, so a duplicated id is reported even when its value is not
  // a string; "/id" becomes "duplicate field `id`".
  if (!rebase_duplicates(doc->duplicates, args_pointer, request.args.duplicates, envelope)) {
    return fail("duplicate field `" + envelope.substr(1) + "`");
  }
  auto id_text = string_member(*id, "id");
  if (!id_text) {
    return fail(id_text.error());
  }
  auto cmd_text = string_member(*cmd, "cmd");
  if (!cmd_text) {
    return fail(cmd_text.error());
  }
  request.id = std::move(*id_text);
  request.cmd = std::move(*cmd_text);
  // Args may be any JSON value; only an absent one becomes an empty object.
  request.args.value = args != nullptr ? std::move(*args) : json::Json::object();
  return request;
}

// Written piece by piece, keys in ascending order, so the result is never
// copied into an envelope object first.
std::string response_text(const std::string& id, const Result<json::Json>& result) {
  std::string text;
  // With id "7" and result {"x":1} this gives {"id":"7","ok":true,"result":{"x":1}}, while a
  // failure gives {"error":...,"id":"7","ok":false}.
  if (result) {
    text.append(R"({"id":)").append(json::to_wire(id)).append(R"(,"ok":true,"result":)");
    text.append(json::to_wire(*result)).append("}");
  } else {
    text.append(R"({"error":)").append(json::to_wire(result.error()));
    text.append(R"(,"id":)").append(json::to_wire(id)).append(R"(,"ok":false})");
  }
  return text;
}

}  // namespace tarnwick
