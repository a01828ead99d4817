// Internal to src/graphics.
// The JSON files the page, the motion engine and this program share, carried inside the
// executable byte for byte as they are in the source tree. Constant data; safe from any thread.
#pragma once

#include <string_view>

namespace vantory {

// The text of the template catalog: a JSON array of the built-in templates.
std::string_view template_catalog_text();

// The text of the templates' English sample texts: a JSON object, template id → a parameter
// patch over the template's defaults.
std::string_view template_english_defaults_text();

// The text of the scene limits: a JSON object of five integers.
std::string_view scene_limits_text();

} // namespace vantory
