// Base64 text of bytes, for data URLs and image payloads. A pure routine; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantory {

// RFC 4648 Base64 with the standard alphabet and "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);

} // namespace vantory
