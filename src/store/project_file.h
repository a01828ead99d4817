// Internal to src/store.
// How the change protocol reads and writes one project's "project.json": always from the file,
// under the caller's project lock, with the cache of read documents kept in step.
#pragma once

#include "support/json.h"
#include "support/json_raw.h"

#include <filesystem>
#include <string_view>

namespace vantory {

// The document of project `id` as `load_project` gives it, read from the file now. With `texts`,
// also the texts of its members other than the undo entries, as they stand in the file, where
// the file is in the writer's form and loading changed none of them; empty otherwise.
Json read_project_file(std::string_view id, PrettyTexts* texts = nullptr);

// Writes the document atomically as "project.json" of project `id`; the cache, when on, then
// holds it as the content of the new file.
void write_project_file(std::string_view id, const Json& document);

} // namespace vantory
