#include "services/generation.h"

#include "media/ffmpeg.h"
#include "platform/data_dir.h"
#include "services/cloud.h"
#include "store/project.h"
#include "support/args.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/uuid.h"

#include <cstdlib>
#include <optional>
#include <system_error>

namespace vantory {

namespace {

constexpr std::string_view kInvalidReply = "云服务响应无效";
constexpr std::size_t kMaxToolCallIdBytes = 200;

constexpr std::string_view kDraftInstructions =
    "A parameter card is shown in the Vantory conversation. Wait for the user to select "
    "parameters and submit. This call does not charge or create a generation job. Do not call a "
    "paid generation tool for the same draft.";

// An environment variable's value when it is set and well-formed UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value))
    return std::nullopt;
  return std::string(value);
}

// The request id that the running agent turn of the project left in its workspace; none when
// the file cannot be read. A project id that is no UUID names no workspace, so it can never
// lead the read out of the workspaces folder.
std::optional<std::string> active_request_id(std::string_view project_id) {
  if (!is_uuid(project_id))
    return std::nullopt;
  try {
    std::string text = read_file_bytes(data_dir() / "agent-workspaces" / std::string(project_id) /
                                       "active-request-id");
    if (!is_valid_utf8(text))
      return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json generation_call(const std::string& base, Json body, CloudLogin login) {
  return cloud_request(base, kGenerationPath, body, login);
}

// The reference data as the result takes it: an object, or null made one.
Json reference_object(Json data) {
  if (data.is_null())
    return Json::object();
  if (!data.is_object())
    throw Error(std::string(kInvalidReply));
  return data;
}

// A plain image asset's file as a PNG of at most 2048 pixels a side. The protocol list keeps
// ffmpeg to local files and pipes, so a picture that names another resource (a playlist, an
// image sequence pattern pointing at a URL) cannot make it reach the network.
std::string reference_png(const std::string& path, std::stop_token stop) {
  const std::vector<std::string> args = {
      "-v",
      "error",
      "-protocol_whitelist",
      "file,pipe",
      "-i",
      ffmpeg_path_arg(path),
      "-vf",
      "scale=w='min(2048,iw)':h='min(2048,ih)':force_original_aspect_ratio=decrease",
      "-frames:v",
      "1",
      "-f",
      "image2pipe",
      "-vcodec",
      "png",
      "pipe:1"};
  return run_media_capped("ffmpeg", args, std::move(stop));
}

const Json& find_reference_asset(const Json& project, const std::string& asset_id) {
  const Json& assets = json_member(project, "assets");
  if (assets.is_array()) {
    for (const Json& asset : assets) {
      if (is_text(json_member(asset, "id"), asset_id))
        return asset;
    }
  }
  throw Error("参考图素材不存在");
}

} // namespace

std::string declared_media_type(const Json& input) {
  const Json& declared = json_member(input, "mediaType");
  return declared.is_string() ? declared.get<std::string>() : "image";
}

void check_generation_media_type(const Json& input, std::string_view expected) {
  if (declared_media_type(input) != expected)
    throw Error("生成类型不匹配");
}

Json generation_request_source(std::string_view project_id, const Json& given) {
  std::optional<std::string> candidate;
  if (unicode_env("VANTORY_AGENT_KIND")) {
    candidate = active_request_id(project_id);
    if (!candidate)
      candidate = unicode_env("VANTORY_AGENT_REQUEST_ID");
  } else if (const Json& request_id = json_member(given, "requestId"); request_id.is_string()) {
    candidate = request_id.get<std::string>();
  }
  if (candidate)
    candidate = trim_white_space(*candidate);
  if (!candidate || !is_uuid(*candidate))
    return Json{{"origin", "manual"}};

  const Json& tool_call_id = json_member(given, "toolCallId");
  Json source = Json::object();
  source["origin"] = "agent";
  source["requestId"] = *candidate;
  source["toolCallId"] =
      tool_call_id.is_string() &&
              tool_call_id.get_ref<const std::string&>().size() <= kMaxToolCallIdBytes
          ? tool_call_id.get<std::string>()
          : std::string();
  return source;
}

Json list_generation_models(const std::string& media_type) {
  Json body = Json::object();
  body["action"] = "models";
  body["mediaType"] = media_type;
  return generation_call(cloud_base_url(), std::move(body), CloudLogin::NotNeeded);
}

Json quote_generation(std::string_view media_type, const Json& input) {
  check_generation_media_type(input, media_type);
  Json body = Json::object();
  body["action"] = "quote";
  body["input"] = input;
  return generation_call(cloud_base_url(), std::move(body), CloudLogin::NotNeeded);
}

std::filesystem::path generation_references_dir(std::string_view project_id) {
  return project_dir(project_id) / "generation-references";
}

Json upload_generation_reference(const std::string& project_id, const std::string& asset_id,
                                 std::stop_token stop) {
  const Json project = load_project(project_id);
  const Json& asset = find_reference_asset(project, asset_id);
  if (!is_text(json_member(asset, "kind"), "image") || !json_member(asset, "graphic").is_null())
    throw Error("请选择普通图片素材作为参考图");
  const std::string& path = required_str_arg(asset, "path");
  std::error_code ignored;
  if (path.empty() || !std::filesystem::is_regular_file(path, ignored))
    throw Error("参考图文件不存在");

  const std::string base = cloud_base_url();
  const Json account = generation_call(base, Json{{"action", "account"}}, CloudLogin::Needed);
  const std::string png = reference_png(path, std::move(stop));
  if (png.size() > kMaxReferencePngBytes)
    throw Error("参考图过大，请选择其他图片");

  const std::string key =
      sha256_hex(base + ":" + to_compact_json(json_member(account, "id")) + ":" + sha256_hex(png));
  const std::filesystem::path folder = generation_references_dir(project_id);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw system_error(error.value());
  const std::filesystem::path file = folder / (key + ".json");

  Json data;
  if (std::filesystem::is_regular_file(file, ignored)) {
    data = reference_object(read_json_file(file));
  } else {
    Json body = Json::object();
    body["action"] = "reference";
    body["png"] = encode_base64(png);
    // Checked before it is kept, so that a reply the result cannot carry never lands in the
    // cache to fail every later upload of the picture.
    Json reply = generation_call(base, std::move(body), CloudLogin::Needed);
    data = reference_object(reply);
    write_json_atomic(file, reply);
  }
  data["assetId"] = asset_id;
  data["name"] = json_member(asset, "name");
  return data;
}

Json prepare_media_generation_card(const Json& args) {
  const std::string& project_id = required_str_arg(args, "projectId");
  load_project(project_id);
  const std::string& media_type = required_str_arg(args, "mediaType");
  if (media_type != "image" && media_type != "video" && media_type != "music")
    throw Error("未知生成类型");
  const Json& given_prompt = json_member(args, "prompt");
  std::string prompt = given_prompt.is_string() ? given_prompt.get<std::string>() : std::string();
  if (prompt.size() > kMaxDraftPromptBytes)
    throw Error("描述过长");

  Json draft = Json::object();
  draft["ui"] = kMediaGenerationDraftUi;
  draft["projectId"] = project_id;
  draft["mediaType"] = media_type;
  draft["prompt"] = std::move(prompt);
  draft["source"] = generation_request_source(project_id, nullptr);
  draft["awaitingUser"] = true;
  draft["instructions"] = kDraftInstructions;
  return draft;
}

} // namespace vantory
