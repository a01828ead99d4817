/*
 * Checks a save against the stored project, builds the full parameters and hands the render to a
 * job, while the caller waits for its result. New graphics, edits and custom scenes all end in
 * `save_motion_graphic`: creating a scene wraps it into parameters first, and patching one lets
 * the engine apply the edit and passes the resulting scene on as a patch. The arguments are
 * checked before the render folder is made, and a failure to record, start or render the job
 * removes that folder again.
 */
#include "graphics/motion_save.h"

#include "graphics/graphic_reading.h"
#include "graphics/graphic_records.h"
#include "graphics/motion_preview.h"
#include "graphics/motion_render.h"
#include "graphics/motion_runtime.h"
#include "graphics/motion_work_folder.h"
#include "graphics/template_catalog.h"
#include "media/ffmpeg.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/uuid.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace vantory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRevisionMessage = "项目已被其他操作更新，请刷新后重试";
constexpr std::size_t kMaxSceneEditBytes = 262'144;
constexpr std::chrono::milliseconds kCallerStopInterval{100};

// These names have a special meaning on JavaScript objects, and the parameters are handed to an
// engine that runs in node.
bool forbidden_member_name(std::string_view key) {
  return key == "__proto__" || key == "constructor" || key == "prototype";
}

// Objects inside arrays are part of the document as well, though the merge only copies them.
void require_allowed_member_names(const Json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (forbidden_member_name(key))
        throw Error("无效参数字段");
      require_allowed_member_names(member);
    }
  } else if (value.is_array()) {
    for (const Json& item : value)
      require_allowed_member_names(item);
  }
}

std::string job_title(const Json& params) {
  std::optional<std::string> scene_name;
  const Json& name = json_member(json_member(params, "scene"), "name");
  if (name.is_string()) {
    std::string trimmed = trim_white_space(name.get_ref<const std::string&>());
    if (!trimmed.empty())
      scene_name = std::move(trimmed);
  }
  return param_text(scene_name, params).value_or("MG 动画");
}

// Removes a render folder that no asset holds; failures are ignored.
void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Starts the job that renders `request` and waits until it has recorded its outcome.
Json run_graphics_job(Json job, MotionRenderRequest request, std::stop_token stop) {
  auto outcome = std::make_shared<std::promise<Json>>();
  std::future<Json> answer = outcome->get_future();
  // Copied now because `job` and `request` are moved into the job below, while stopping and
  // cleaning up still need both values.
  const std::string job_id = job.at("id").get<std::string>();
  const fs::path folder = request.folder;
  try {
    start_job(std::move(job), [outcome, request = std::move(request)](JobContext& context) {
      try {
        Json result = render_motion_graphic(request, context.job(), context.stop_token());
        // The project holds the new asset: a cancel from now on changes nothing.
        context.commit();
        context.job()["assetId"] = json_member(json_member(result, "asset"), "id");
        remove_job_cancel_marker(context.id());
        // The record is finished before the promise is set, so a caller that gets its answer finds
        // the job already ended. The failure path keeps the same order.
        context.frame().finish();
        outcome->set_value(std::move(result));
      } catch (const std::exception& error) {
        remove_folder(request.folder);
        remove_job_cancel_marker(context.id());
        context.frame().finish(error);
        outcome->set_exception(std::current_exception());
      }
    });
  } catch (...) {
    // When the job cannot be started, its function's own clean-up does not run, so the folder is
    // removed here.
    remove_folder(folder);
    throw;
  }
  bool stop_asked = false;
  // Wakes every 100 ms to pass a stop of the caller on to the job, once. The wait goes on after
  // that, since the job still has to clean up and record how it ended; a stop that comes after the
  // commit still yields the saved result.
  while (answer.wait_for(kCallerStopInterval) != std::future_status::ready) {
    if (!stop_asked && stop.stop_requested()) {
      stop_asked = true;
      request_job_stop(job_id);
    }
  }
  return answer.get();
}

} // namespace

// Merges objects member by member, drops a member whose patch is null and replaces everything
// else, arrays included. With {"a":1,"b":{"c":2,"d":3}} and the patch {"a":null,"b":{"c":5}} the
// target becomes {"b":{"c":5,"d":3}}. A forbidden name throws midway, so the target may then be
// partly merged.
void merge_params_patch(Json& target, const Json& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  if (!target.is_object())
    target = Json::object();
  for (const auto& [key, value] : patch.items()) {
    if (forbidden_member_name(key))
      throw Error("无效参数字段");
    if (value.is_null()) {
      target.erase(key);
      continue;
    }
    // A new member starts as null and is filled by the recursion, so nulls nested in the patch are
    // dropped rather than stored: {"x":{"y":null}} on an empty target gives {"x":{}}.
    if (!target.contains(key))
      target[key] = nullptr;
    merge_params_patch(target[key], value);
  }
}

Json save_motion_graphic(const Json& args, MotionSaveMode mode, std::stop_token stop) {
  // 1–3: the project at the revision the caller saw.
  const std::string& project_id = required_str_arg(args, "projectId");
  const std::uint64_t expected_revision = required_expected_revision(args);
  Json project = load_project(project_id);
  // An early refusal that saves an engine run; the same revision also goes with the request to the
  // insertion, after the render.
  if (!json_integer_equals(json_member(project, "revision"), expected_revision))
    throw Error(std::string(kRevisionMessage));

  // 4–5: the asset being edited.
  std::optional<Json> edited;
  const Json& given_asset_id = json_member(args, "assetId");
  if (given_asset_id.is_string()) {
    edited = find_asset(project, given_asset_id.get_ref<const std::string&>());
    if (!json_member(*edited, "graphic").is_object())
      throw Error("此素材不是可编辑动画");
  }
  // From here on patch mode implies an existing asset, which the choice of the starting parameters
  // below relies on.
  if (mode == MotionSaveMode::Patch && !edited)
    throw Error("持续编辑需要 assetId");
  const Json* existing = edited ? &*edited : nullptr;

  // 6: the template.
  const Json& call_template = json_member(args, "template");
  std::optional<std::string> template_id = graphic_template_id(
      call_template.is_string() ? std::optional(call_template.get<std::string>()) : std::nullopt,
      existing);
  if (!template_id)
    throw Error("需要 template");
  const Json template_record = find_animation_template(*template_id);

  // 7: the new parameters.
  Json params = mode == MotionSaveMode::Save
                    ? json_member(template_record, "defaults")
                    : json_member(json_member(*existing, "graphic"), "params");
  // A new graphic starts from the demo content in the interface language.
  if (!existing)
    merge_params_patch(params, template_sample_patch(*template_id));
  const Json& incoming = json_member(args, mode == MotionSaveMode::Save ? "params" : "patch");
  if (!graphic_params_fit(incoming, *template_id))
    throw Error("动画参数无效或过大");
  require_allowed_member_names(incoming);
  merge_params_patch(params, incoming);

  // 8: the length.
  const double template_duration = required_number_arg(template_record, "duration");
  const double duration = graphic_duration(optional_number_member(args, "duration"), existing)
                              .value_or(template_duration);

  // 9–10: where it goes.
  bool insert = false;
  double at = 0;
  if (!existing) {
    const Json& insert_arg = json_member(args, "insert");
    insert = insert_arg.is_boolean() ? insert_arg.get<bool>() : true;
    if (insert)
      at = required_number_arg(args, "at");
  }
  // The negated form also refuses NaN. The end counts, not just the start: a graphic of 7 s at
  // 86395 would end at 86402 and is refused. For an edited graphic `at` is still 0, so only its
  // length matters.
  if (!(duration >= 0.1 && duration <= 60 && at >= 0 && at + duration <= 86400))
    throw Error("插入时间或时长无效");

  // 11: an edited graphic must still cover every clip of it.
  if (existing) {
    const Json& clips = required_array_arg(json_member(project, "timeline"), "clips");
    if (clips_for_asset(clips, json_member(*existing, "id").get<std::string>(), duration))
      throw Error("动画时长短于已有片段，请先裁剪对应片段");
  }

  // 12–14: the render folder.
  const bool defer_render = is_true(json_member(args, "deferRender"));
  std::string asset_id = existing ? given_asset_id.get<std::string>() : new_uuid();
  const fs::path folder = new_render_folder(project_dir(project_id));
  {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
      throw system_error(error.value());
  }

  // 15: the job.
  Json job;
  try {
    job = create_job(project_id, "graphics", "");
    job["workPath"] = folder.string();
    job["operationId"] = json_member(args, "operationId");
    job["title"] = job_title(params);
    job["message"] = defer_render ? "正在保存 MG 动画" : "正在渲染 MG 动画";
    save_job(job);
  } catch (const std::exception& error) {
    remove_folder(folder);
    // A null `job` means the record was never created; otherwise it is closed with the error, as
    // no job function will run to do so.
    if (job.is_object())
      finish_job(job, error);
    throw;
  }

  // 16–17: the render, and the job's outcome.
  MotionRenderRequest request{
      .project_id = project_id,
      .expected_revision = expected_revision,
      .project = std::move(project),
      .template_id = *template_id,
      .params = std::move(params),
      .duration = duration,
      .at = at,
      .insert = insert,
      .defer_render = defer_render,
      .asset_id = std::move(asset_id),
      .edited_asset = std::move(edited),
      .folder = folder,
  };
  return run_graphics_job(std::move(job), std::move(request), std::move(stop));
}

Json create_animation_scene(const Json& args, std::stop_token stop) {
  Json request = args.is_object() ? args : Json::object();
  request["template"] = kCustomSceneTemplateId;
  request["params"] = scene_graphic_params(json_member(args, "scene"));
  // A scene is placed on the timeline only when the call gives a numeric time, 0 included;
  // otherwise it becomes an asset without a clip.
  request["insert"] = json_member(args, "at").is_number();
  // In save mode an asset id would turn the call into an edit of that asset.
  if (!json_member(args, "assetId").is_null())
    throw Error("创建场景不接受 assetId，请使用 patch_animation_scene");
  return save_motion_graphic(request, MotionSaveMode::Save, std::move(stop));
}

Json patch_animation_scene(const Json& args, std::stop_token stop) {
  const std::string& project_id = required_str_arg(args, "projectId");
  const std::string& asset_id = required_str_arg(args, "assetId");
  const Json described = read_graphic_asset(project_id, asset_id);
  // Compared before the engine runs on the recorded scene; `save_motion_graphic` loads the project
  // afresh and compares again, which catches a change made while the edit was being worked out.
  if (!json_equal(json_member(described, "revision"), json_member(args, "expectedRevision")))
    throw Error(std::string(kRevisionMessage));
  const Json& graphic = json_member(described, "graphic");
  if (!is_text(json_member(graphic, "templateId"), kCustomSceneTemplateId))
    throw Error("此素材不是自定义场景");
  const Json& edit = json_member(args, "edit");
  if (!edit.is_object() || to_compact_json(edit).size() > kMaxSceneEditBytes)
    throw Error("场景修改无效或过大");

  Json edited_scene;
  {
    MotionWorkFolder work(data_dir() / kMotionPreviewsFolder);
    Json recorded = Json::object();
    recorded["graphic"] = Json::object();
    recorded["graphic"]["duration"] = json_member(graphic, "duration");
    const double recorded_duration = err_missing_animation_duration(recorded);
    const double duration = optional_number_member(args, "duration").value_or(recorded_duration);

    Json request = Json::object();
    request["mode"] = "edit-scene";
    request["scene"] = json_member(json_member(graphic, "params"), "scene");
    request["edit"] = edit;
    request["duration"] = duration;
    const fs::path request_file = work.path() / "edit.json";
    write_json_atomic(request_file, request);
    edited_scene = parse_json(run_media_capped("node", motion_engine_args(request_file), stop));
  }

  Json request = args;
  Json patch = Json::object();
  patch["scene"] = std::move(edited_scene);
  const Json& name = json_member(json_member(edit, "scenePatch"), "name");
  // A scene is created with its name as "text", so a rename has to change both; without one the
  // recorded text stays.
  if (name.is_string())
    patch["text"] = name;
  request["patch"] = std::move(patch);
  return save_motion_graphic(request, MotionSaveMode::Patch, std::move(stop));
}

} // namespace vantory
