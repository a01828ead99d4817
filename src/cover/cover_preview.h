// The two pictures the cover editor asks for inline: the rendered preview of a cover and the
// picture a background refers to, each as Base64 inside a JSON object. Read-only: no lock, no
// revision check, nothing written.
//
// Synchronous and CPU-bound (decoding, rendering, encoding); callable from any thread, several at
// once.
#pragma once

#include "support/json.h"

#include <string_view>

namespace vantory {

// {"mimeType": "image/png", "data": the Base64 of `compose_cover_svg`'s PNG}; fails with that
// routine's message.
Json render_cover_preview(std::string_view project_id, const Json& cover);

// {"mimeType", "data": the picture file's bytes in Base64, "width", "height"} of the background
// `background` of the project `project_id`. Fails with "封面背景无效" (the reader's message as
// its cause) when the value is no background, then with the project loader's message, then with
// `load_cover_background`'s.
Json resolve_cover_background(std::string_view project_id, const Json& background);

} // namespace vantory
