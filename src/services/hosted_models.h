// The maker's hosted models for the built-in agent: the cloud's model list, the choice of model
// and reasoning effort for a project (its saved choice in "hosted-agent.json" checked against the
// list), the built-in agent's configuration options that change that choice, and the settings
// that hosted chat requests carry (model, effort, tariff version).
//
// Threads: every function may be called from any thread; each fetches the list afresh and
// blocks while the cloud answers. Reads of the choice file take no lock; two changes of one
// project's choice each write a whole file atomically, and the later one wins.
#pragma once

#include "support/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The project folder's file of the saved choice {"model", "effort"}.
inline constexpr std::string_view kHostedAgentChoiceFile = "hosted-agent.json";

// The data of posting {} to "/api/agent/models" without login, or the request's error.
Json cloud_agent_models();

struct HostedModelSelection {
  std::string model;
  std::optional<std::string> effort;
};

// Chooses from the list `list` given the saved choice `saved` (an object; a missing member
// reads as null): the saved model when offered, else the list's default, else the first; the
// saved effort when that model supports it, else its default effort. Fails with "模型服务尚未就绪"
// unless "enabled" is true, "暂无可用模型" for an empty "models", "模型配置无效" for a choice
// without a text id.
HostedModelSelection select_hosted_model(const Json& list, const Json& saved);

// A change of one configuration option of the built-in agent.
struct HostedConfigChange {
  std::string config_id;
  std::string value;
};

// The built-in agent's configuration options for the project: the model selector and, when the
// chosen model has an effort, the reasoning selector. With a change ("model" or "effort", else
// "未知模型设置"), the choice is stored first when the choosing rules yield exactly the value
// asked for, and refused with "此模型不支持该设置" (nothing written) when they do not. Errors of
// loading the project, of the cloud and of the write pass through.
Json hosted_agent_config_options(std::string_view project_id,
                                 const std::optional<HostedConfigChange>& change);

struct HostedAgentSettings {
  // The requested model of hosted chat requests.
  std::string model;
  // Members added to the request body: "vantory_price_version", and "reasoning" {"effort"} when
  // there is an effort.
  Json params;
};

// The settings for the project's hosted chat requests; without a project, or when its choice
// cannot be read, the list's own choice. Fails as `select_hosted_model`, and with
// "模型计价版本无效" when the list has no text "priceVersion".
HostedAgentSettings hosted_agent_settings(std::optional<std::string_view> project_id);

} // namespace vantory
