// The roles the program runs in, and the one place each role's wiring is done. Lower folders
// declare callback slots that only a higher folder can fill (the export's caption and
// motion-graphic renderers, the agent closer of project deletion, the interface's event sink,
// the desktop's resource folder, menu, integration and updater, and the cache of read projects
// that long-lived roles keep); `install_role` fills every slot its role needs before the role's
// work starts. A slot whose subsystem is not part of this build gets a stand-in that answers as
// the program does without it; the subsystem, once it exists, takes the stand-in's place here.
//
// | slot                     | command line | MCP | ACP | desktop |
// | caption_overlay_renderer | yes          | yes | yes | yes     |
// | graphic_frames_renderer  | yes          | yes | yes | yes     |
// | project_agents_closer    | yes          | yes | yes | yes     |
// | cloud_account            | yes          | yes | yes | yes     |
// | builtin_agent_identity   | yes          | yes | yes | yes     |
// | project_cache            |              | yes | yes | yes     |
// | ui_event_sink            |              |     |     | yes     |
// | resource_dir_lookup      |              |     |     | yes     |
// | menu_rebuilder           |              |     |     | yes     |
// | desktop_integration      |              |     |     | yes     |
// | update_status_source     |              |     |     | yes     |
//
// The media server's base address is no slot: the desktop stores it once its server listens.
//
// Threads: `install_role` runs at the start of the role, before its work starts; the slots it
// fills may be read from any thread, and `missing_role_slots` may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantory {

enum class Role { CommandLine, Mcp, Acp, Desktop };

// The role of a process started with `words`: "mcp" or "acp" as the first word serves that
// protocol; any other word runs one command.
Role role_of_command(const std::vector<std::string>& words);

// Fills every slot `role` needs, replacing what was there.
void install_role(Role role);

// The names (the first column above) of the slots `role` needs that are empty now, in the
// table's order; empty once `install_role(role)` has run.
std::vector<std::string> missing_role_slots(Role role);

} // namespace vantory
