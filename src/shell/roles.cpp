#include "shell/roles.h"

#include "agent/acp_start.h"
#include "agent/agent_connections.h"
#include "agent/agent_kinds.h"
#include "builtin_agent/saved_sessions.h"
#include "content/caption_overlay.h"
#include "graphics/motion_frames.h"
#include "media/export.h"
#include "platform/desktop_integration.h"
#include "services/cloud.h"
#include "services/updater.h"
#include "shell/dispatcher.h"
#include "skills/skill_discovery.h"
#include "store/project.h"
#include "support/events.h"
#include "tools/tool_executor.h"

#include <memory>

namespace vantory {

namespace {

// The install guard asks the desktop's updater; before its setup has made one, nothing installs.
class DesktopUpdater final : public UpdateStatusSource {
public:
  bool installing() const override {
    std::shared_ptr<Updater> current = updater();
    return current && current->installing();
  }
};

constexpr unsigned role_bit(Role role) {
  return 1u << static_cast<unsigned>(role);
}

constexpr unsigned kAllRoles = role_bit(Role::CommandLine) | role_bit(Role::Mcp) |
                               role_bit(Role::Acp) | role_bit(Role::Desktop);
constexpr unsigned kLongLivedRoles =
    role_bit(Role::Mcp) | role_bit(Role::Acp) | role_bit(Role::Desktop);
constexpr unsigned kDesktopRole = role_bit(Role::Desktop);

struct RoleSlot {
  std::string_view name;
  unsigned roles; // the roles that need the slot, one `role_bit` each
  bool (*filled)();
  void (*install)();
};

// The table of roles.h, in its order.
const RoleSlot kSlots[] = {
    // Every role's export burns the captions in.
    {"caption_overlay_renderer", kAllRoles, has_caption_overlay_renderer,
     [] { set_caption_overlay_renderer(render_caption_overlay); }},
    {"graphic_frames_renderer", kAllRoles, has_graphic_frames_renderer,
     [] {
       set_graphic_frames_renderer([](const Json& asset, Json& job, std::stop_token stop) {
         render_graphic_frames(asset, job, false, std::move(stop));
       });
     }},
    // Deleting a project ends the agents kept for it.
    {"project_agents_closer", kAllRoles, has_project_agents_closer,
     [] { set_project_agents_closer(close_project_agents); }},
    // The built-in agent's model is reached through the signed-in cloud account.
    {"cloud_account", kAllRoles, has_cloud_account,
     [] {
       set_cloud_account({cloud_base_url, require_cloud_login});
     }},
    // Saved records of the built-in agent belong to the runtime, cloud and account that made them.
    {"builtin_agent_identity", kAllRoles, has_builtin_agent_identity_source,
     [] { set_builtin_agent_identity_source(builtin_agent_identity); }},
    // A long-lived role reads the same projects again and again.
    {"project_cache", kLongLivedRoles, project_cache_enabled, [] { enable_project_cache(); }},
    // Without the window shell there is no web view to deliver events to.
    {"ui_event_sink", kDesktopRole, has_ui_event_sink,
     [] { set_ui_event_sink([](std::string_view, const Json&) {}); }},
    {"resource_dir_lookup", kDesktopRole, has_resource_dir_lookup,
     [] { set_resource_dir_lookup([] { return std::optional<std::filesystem::path>(); }); }},
    {"menu_rebuilder", kDesktopRole, has_menu_rebuilder,
     [] { set_menu_rebuilder([](std::string_view) {}); }},
    {"desktop_integration", kDesktopRole, has_desktop_integration,
     [] { set_desktop_integration(system_desktop_integration()); }},
    {"update_status_source", kDesktopRole, has_update_status_source,
     [] { set_update_status_source(std::make_shared<DesktopUpdater>()); }},
};

bool needs(const RoleSlot& slot, Role role) {
  return (slot.roles & role_bit(role)) != 0;
}

} // namespace

Role role_of_command(const std::vector<std::string>& words) {
  if (!words.empty() && words.front() == "mcp")
    return Role::Mcp;
  if (!words.empty() && words.front() == "acp")
    return Role::Acp;
  return Role::CommandLine;
}

void install_role(Role role) {
  for (const RoleSlot& slot : kSlots) {
    if (needs(slot, role))
      slot.install();
  }
}

std::vector<std::string> missing_role_slots(Role role) {
  std::vector<std::string> missing;
  for (const RoleSlot& slot : kSlots) {
    if (needs(slot, role) && !slot.filled())
      missing.emplace_back(slot.name);
  }
  return missing;
}

} // namespace vantory
