// The order in which job records and personal templates are listed: newest "createdAt" first.
// Pure functions; safe from any thread.
#pragma once

#include "support/json.h"

#include <vector>

namespace vantory {

// Stable sort, newest first: records whose "createdAt" is a text come first, the texts compared
// byte by byte with the greater first (RFC 3339 texts of one form compare as times); records
// that are not objects or lack a text "createdAt" come last. Equal keys keep their order.
void sort_by_created_at(std::vector<Json>& records);
// The same for the elements of a JSON array; any other value is left alone.
void sort_by_created_at(Json& records);

} // namespace vantory
