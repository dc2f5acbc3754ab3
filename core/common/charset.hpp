#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// An HTTP body as UTF-8 text: a byte-order mark decides the encoding, else
// the charset of the content type, else UTF-8; undecodable bytes become
// U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

}  // namespace tarnwick
