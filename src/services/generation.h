// Paid media generation in the maker's cloud: the model list, quotes and reference pictures that
// come before a submission, the draft card an agent hands to the user instead of paying, and who
// asked for a request. Every call is a POST to "/api/generation" of the cloud address in force,
// its body written with "action" first; models and quotes go without a login, everything else
// with one.
//
// Threads: every function may be called from any thread. Cloud calls block up to 90 seconds and
// the reference picture runs ffmpeg, so keep them off interface threads. Nothing is kept between
// calls but the reference cache files of a project.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

// The cloud's generation endpoint.
inline constexpr std::string_view kGenerationPath = "/api/generation";
// The largest reference picture sent, after scaling and encoding as PNG: 8 MiB.
inline constexpr std::size_t kMaxReferencePngBytes = 8'388'608;
// The longest prompt of a draft, in UTF-8 bytes.
inline constexpr std::size_t kMaxDraftPromptBytes = 12'000;
// The card type the interface looks for in a draft.
inline constexpr std::string_view kMediaGenerationDraftUi = "vantory.media-generation.v1";

// The media type `input` declares: its "mediaType" when `input` is an object and that member is
// a text, "image" in every other case.
std::string declared_media_type(const Json& input);
// Fails with "生成类型不匹配" unless `declared_media_type(input)` is `expected`.
void check_generation_media_type(const Json& input, std::string_view expected);

// Who asked for a request of project `project_id`: {"origin": "agent", "requestId",
// "toolCallId"} or {"origin": "manual"}. Inside an agent turn's MCP server (`VANTORY_AGENT_KIND`
// set) the request id is the project's "active-request-id" file in the agent workspaces, else
// `VANTORY_AGENT_REQUEST_ID`; elsewhere the "requestId" of `given` (the caller's source object or
// null). The trimmed id must be a UUID and is kept as written; "toolCallId" is that of `given`
// when it is a text of at most 200 bytes, else "".
Json generation_request_source(std::string_view project_id, const Json& given);

// The cloud's models of `media_type` (a text, passed on unchecked); no login.
Json list_generation_models(const std::string& media_type);
// The cloud's quote for `input` (null when absent), after the media-type check against
// `media_type`; no login. The input goes as it is.
Json quote_generation(std::string_view media_type, const Json& input);

// <project folder>/"generation-references".
std::filesystem::path generation_references_dir(std::string_view project_id);
// Sends the project's plain image asset `asset_id` as a reference picture: scaled by ffmpeg to
// at most 2048 pixels a side, first frame, PNG of at most 8 MiB; sent once per cloud address,
// account and picture content and remembered in the project's reference cache. Answers the
// cloud's reference data with "assetId" and "name" set. Fails with "参考图素材不存在",
// "请选择普通图片素材作为参考图", "参考图文件不存在", "请先登录 Vantory 账户",
// "参考图过大，请选择其他图片", "云服务响应无效" for a reply or cache file that is neither an
// object nor null, or the messages of the store, ffmpeg and the cloud request.
Json upload_generation_reference(const std::string& project_id, const std::string& asset_id,
                                 std::stop_token stop = {});

// The draft of `prepare_media_generation`: checks "projectId" (the project must load),
// "mediaType" ("image", "video" or "music", else "未知生成类型") and "prompt" (a text of at most
// 12000 bytes, else "描述过长"; anything but a text counts as ""), and answers {"ui",
// "projectId", "mediaType", "prompt", "source", "awaitingUser", "instructions"}. Writes and
// sends nothing.
Json prepare_media_generation_card(const Json& args);

} // namespace vantory
