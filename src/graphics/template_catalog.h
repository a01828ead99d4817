// The built-in motion templates: 39 `MotionTemplate` records carried inside the program as JSON
// text, parsed afresh for every caller, and the synthetic "custom-scene" template that stands
// for a scene an agent composes itself. Also the 17 parameter keys a content patch may carry.
//
// Threads: no state; every function is callable from any thread.
#pragma once

#include "support/json.h"

#include <span>
#include <string_view>

namespace vantory {

// The template id of scenes composed from elements; never listed.
inline constexpr std::string_view kCustomSceneTemplateId = "custom-scene";

// The catalog as a fresh array: {id, name, category, description, effect, version, engine,
// duration, fields, defaults} per template, in catalog order. The caller may change it freely.
Json load_animation_catalog();

// A copy of the template of exactly this id (byte for byte), the synthetic template for
// "custom-scene", or "未知动画模板".
Json find_animation_template(std::string_view template_id);

// What a new graphic of the template starts from over the template's defaults: the English sample
// texts when the interface language (`interface_language_setting`) is English, else {}. Stored
// parameters never pass through it, so a graphic keeps the texts it was made with.
Json template_sample_patch(std::string_view template_id);

// The parameter keys a content patch may carry, in the order patches list them.
std::span<const std::string_view> graphic_param_keys();

// True for one of `graphic_param_keys`, compared exactly.
bool is_graphic_param_key(std::string_view key);

// True when every member name of `patch` is a parameter key; {} passes.
bool check_param_keys(const Json& patch);

// `patch` when it is an object, else "需要内容修改对象".
const Json& require_content_patch(const Json& patch);

} // namespace vantory
