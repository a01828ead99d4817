// The catalog's entries as JSON text, one array per tool family, and the schema fragments that
// several entries share. Only the catalog builder reads them; constant data, safe from any
// thread.
//
// An entry is {"name", "description", "readOnlyHint", "properties", "required"}; the builder
// wraps "properties" and "required" into the closed input schema and adds the hints. Wherever a
// schema is expected, a string "$name" stands for a fresh copy of the fragment of that name.
#pragma once

#include <string_view>

namespace vantory::catalog_data {

// Skills and diagnostics: list_skills, read_skill, doctor.
std::string_view skills_entries();
// The eleven cloud generation tools.
std::string_view generation_entries();
// Projects and assets.
std::string_view project_entries();
// Timeline edits and frame inspection.
std::string_view timeline_entries();
// Story plans and silence suggestions.
std::string_view story_entries();
// Preview, transcripts and captions; export and jobs.
std::string_view media_entries();
// Covers.
std::string_view cover_entries();
// Motion graphics.
std::string_view graphics_entries();
// Stock media.
std::string_view stock_entries();

// Shared schemas, written in entries as "$story_plan", "$cover", "$text_frame" and "$shadow".
std::string_view story_plan_schema();
std::string_view cover_schema();
std::string_view text_frame_schema();
std::string_view shadow_schema();

} // namespace vantory::catalog_data
