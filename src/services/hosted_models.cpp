/*
 * Turns the cloud's model list and a project's saved choice into one model and effort, then shapes
 * the result either as selector records or as request settings. Both uses fetch the list, read the
 * choice file leniently and pass the two through the same choosing function, so what is shown and
 * what is sent follow the same fallback rules. A requested change is laid over the saved object in
 * memory first and reaches the disk once the chosen result has matched it.
 */
#include "services/hosted_models.h"

#include "services/cloud.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"

namespace vantory {

namespace {

// Returns a reference into `record`, which must outlive it. A record without "reasoning" ends in a
// value that is no array, which both callers test for.
const Json& supported_efforts(const Json& record) {
  return json_member(json_member(record, "reasoning"), "supportedEfforts");
}

bool offers_effort(const Json& record, const std::string& effort) {
  const Json& efforts = supported_efforts(record);
  if (!efforts.is_array())
    return false;
  for (const Json& offered : efforts) {
    if (offered.is_string() && offered.get_ref<const std::string&>() == effort)
      return true;
  }
  return false;
}

// The saved choice of a project, or an empty object when it cannot be read.
Json read_saved_choice(const std::filesystem::path& file) {
  // Valid JSON that is no object, such as a list, also ends as the empty object, because a change
  // assigns members on the result.
  try {
    Json saved = read_json_file(file);
    if (saved.is_object())
      return saved;
  } catch (...) {
    // A missing or malformed file is no saved choice.
  }
  return Json::object();
}

Json model_options(const Json& list, const HostedModelSelection& selection) {
  const Json& models = json_member(list, "models");
  Json options = Json::array();
  if (!models.is_array()) {
    // A list with a single model still gives one option whose value equals the selector's current
    // value; its label is the list's own name.
    options.push_back(Json{{"value", selection.model}, {"name", json_member(list, "name")}});
    return options;
  }
  for (const Json& record : models)
    options.push_back(
        Json{{"value", json_member(record, "id")}, {"name", json_member(record, "name")}});
  return options;
}

Json effort_options(const Json& list, const std::string& model) {
  Json options = Json::array();
  const Json& models = json_member(list, "models");
  if (!models.is_array())
    return options;
  for (const Json& record : models) {
    const Json& id = json_member(record, "id");
    if (!id.is_string() || id.get_ref<const std::string&>() != model)
      continue;
    if (const Json& efforts = supported_efforts(record); efforts.is_array()) {
      for (const Json& effort : efforts)
        options.push_back(Json{{"value", effort}, {"name", effort}});
    }
    // The first record with the id decides, as it does when the model is chosen, so a duplicate id
    // cannot add the efforts of another record.
    break;
  }
  return options;
}

} // namespace

Json cloud_agent_models() {
  return cloud_request(cloud_base_url(), "/api/agent/models", Json::object(),
                       CloudLogin::NotNeeded);
}

HostedModelSelection select_hosted_model(const Json& list, const Json& saved) {
  const Json& enabled = json_member(list, "enabled");
  if (!(enabled.is_boolean() && enabled.get<bool>()))
    throw Error("模型服务尚未就绪");
  const Json& models = json_member(list, "models");
  // Without a "models" array the list names one model outright: the saved choice is not consulted
  // and there is no effort.
  if (!models.is_array()) {
    const Json& model = json_member(list, "model");
    if (!model.is_string())
      throw Error("模型配置无效");
    return {model.get<std::string>(), std::nullopt};
  }
  if (models.empty())
    throw Error("暂无可用模型");
  auto first_with_id = [&](const Json& wanted) -> const Json* {
    for (const Json& record : models) {
      if (json_equal(json_member(record, "id"), wanted))
        return &record;
    }
    return nullptr;
  };
  const Json* candidate = first_with_id(json_member(saved, "model"));
  if (!candidate)
    candidate = first_with_id(json_member(list, "model"));
  if (!candidate)
    candidate = &models.front();
  const Json& id = json_member(*candidate, "id");
  if (!id.is_string())
    throw Error("模型配置无效");
  HostedModelSelection selection{id.get<std::string>(), std::nullopt};
  // The saved effort is tested against the candidate even when the model fell back. With
  // "a"/"high" saved, "a" gone and default "b" offering "high", the result is "b"/"high".
  const Json& saved_effort = json_member(saved, "effort");
  const Json& default_effort = json_member(json_member(*candidate, "reasoning"), "defaultEffort");
  if (saved_effort.is_string() && offers_effort(*candidate, saved_effort.get<std::string>()))
    selection.effort = saved_effort.get<std::string>();
  else if (default_effort.is_string())
    selection.effort = default_effort.get<std::string>();
  return selection;
}

Json hosted_agent_config_options(std::string_view project_id,
                                 const std::optional<HostedConfigChange>& change) {
  // Called for its failure: a project that cannot be loaded stops here, before the request to the
  // cloud.
  load_project(project_id);
  std::filesystem::path file = project_dir(project_id) / kHostedAgentChoiceFile;
  Json list = cloud_agent_models();
  Json saved = read_saved_choice(file);
  if (change) {
    if (change->config_id != "model" && change->config_id != "effort")
      throw Error("未知模型设置");
    // Changing the model leaves the saved effort in place, so it carries over when the new model
    // offers it and otherwise gives way to that model's default.
    saved[change->config_id] = change->value;
  }
  HostedModelSelection selection = select_hosted_model(list, saved);
  if (change) {
    // The choosing rules fall back silently; a result other than the request means the model
    // is not offered or does not support that effort.
    bool granted = change->config_id == "model" ? selection.model == change->value
                                                : selection.effort == change->value;
    if (!granted)
      throw Error("此模型不支持该设置");
    // The resolved pair is stored, not the merged object. A missing effort is written as null,
    // which reads back as no saved effort.
    write_json_atomic(file, Json{{"model", selection.model},
                                 {"effort", selection.effort ? Json(*selection.effort) : Json()}});
  }
  Json records = Json::array();
  records.push_back(Json{{"id", "model"},
                         {"category", "model"},
                         {"type", "select"},
                         {"name", "Model"},
                         {"currentValue", selection.model},
                         {"options", model_options(list, selection)}});
  if (selection.effort) {
    records.push_back(Json{{"id", "effort"},
                           {"category", "thought_level"},
                           {"type", "select"},
                           {"name", "Reasoning"},
                           {"currentValue", *selection.effort},
                           {"options", effort_options(list, selection.model)}});
  }
  return records;
}

HostedAgentSettings hosted_agent_settings(std::optional<std::string_view> project_id) {
  Json list = cloud_agent_models();
  Json saved = Json::object();
  if (project_id) {
    // Reading the file swallows its own failures, so this guards the building of the path from the
    // id.
    try {
      saved = read_saved_choice(project_dir(*project_id) / kHostedAgentChoiceFile);
    } catch (...) {
      // An id that names no project folder has no saved choice.
    }
  }
  HostedModelSelection selection = select_hosted_model(list, saved);
  const Json& price_version = json_member(list, "priceVersion");
  if (!price_version.is_string())
    throw Error("模型计价版本无效");
  HostedAgentSettings settings{selection.model, Json{{"vantory_price_version", price_version}}};
  if (selection.effort)
    settings.params["reasoning"] = Json{{"effort", *selection.effort}};
  return settings;
}

} // namespace vantory
