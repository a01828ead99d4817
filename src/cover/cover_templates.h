// The cover templates a cover starts from: six built-in compositions, whose typography comes from
// the preset table the page shares, and the user's personal templates kept in the data folder,
// each in a folder of its own with a private copy of its picture, so that it keeps working when
// its source project is gone.
//
// Listing only reads; a save writes a staging folder that becomes visible in one rename, so no
// lock is taken and a reader never sees a half-written template. Callable from any thread.
#pragma once

#include "support/json.h"

#include <filesystem>
#include <string_view>

namespace vantory {

// The built-in typography presets, one object keyed by template name, as the page reads them.
const Json& cover_typography_presets();

// The template list for the project `project_id`: the six built-in entries, then the personal
// templates of "cover-templates" newest first. Only UUID-named directories count; one whose
// "template.json" cannot be read or whose cover no longer validates is skipped. Fails with the
// project loader's message or the file system's when the folder cannot be listed.
Json collect_cover_templates(std::string_view project_id);

// Keeps `cover` as a new personal template named `name` (trimmed, 1 to 80 characters, else
// "模板名称需为 1–80 字") and returns its document as written to "template.json". A cover with a
// picture gets its own copy as "background.<ext>" and a library background naming the template.
// Fails with the project loader's, the cover checks', the background loader's or the file
// system's message; a failed save leaves nothing behind.
Json save_personal_cover_template(std::string_view project_id, std::string_view name,
                                  const Json& cover);

// <data folder>/cover-templates.
std::filesystem::path cover_templates_dir();

} // namespace vantory
