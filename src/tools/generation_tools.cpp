// The cloud generation tools: models, quotes, reference pictures, the draft card, submissions and
// their jobs, each a thin reading of its arguments over the maker services' generation module.
//
// All but prepare_media_generation reach the cloud service; that one only shows a parameter card
// in the conversation and stays closed-world.
#include "tools/generation_tools.h"

#include "services/generation.h"
#include "support/args.h"
#include "tools/tool_call.h"

namespace vantory {

namespace {

Json list_generation_models_tool(const ToolCall& call) {
  const Json& media_type = json_member(call.arguments, "mediaType");
  // mediaType is optional in the record, so its type is tested before get, which throws on a value
  // that is not text. Such a value falls back to the image models, while "all" or "music" goes
  // through as given.
  return list_generation_models(media_type.is_string() ? media_type.get<std::string>() : "image");
}

// Named arrays, because a string literal cannot be a template argument while a constexpr array at
// namespace scope can. The templates below take the address of one of them and so get their media
// type at compile time.
constexpr char kImage[] = "image";
constexpr char kVideo[] = "video";
constexpr char kMusic[] = "music";

// The media type comes from the tool that was called, not from its arguments:
// quote_music_generation with {"input": {"prompt": "waves"}} ends in quote_generation("music",
// {"prompt": "waves"}). Each instantiation has the same signature as the other bodies, so it fits
// the body field of a record.
template <const char* MediaType> Json quote_generation_tool(const ToolCall& call) {
  return quote_generation(MediaType, json_member(call.arguments, "input"));
}

// Both ids are read from the arguments as required text before the upload starts. The id that
// comes back belongs in input.referenceIds of an image request, where the schema of
// quote_image_generation admits up to 4 of them.
Json upload_generation_reference_tool(const ToolCall& call) {
  const std::string& project_id = required_str_arg(call.arguments, "projectId");
  const std::string& asset_id = required_str_arg(call.arguments, "assetId");
  return upload_generation_reference(project_id, asset_id, call.stop);
}

// Takes neither a quote nor a requestKey, as the properties of its record show: the card comes
// before the paid step, which needs both.
Json prepare_media_generation_tool(const ToolCall& call) {
  return prepare_media_generation_card(call.arguments);
}

// Passes the whole argument object, not just input as the quote does, because the quote's results
// and the requestKey sit beside input. If a quote answered costUnits 12 and priceVersion "v3", the
// submission carries quotedCostUnits 12 and priceVersion "v3". A retry after a lost answer has to
// repeat the same requestKey, which is what ties it to the first request.
template <const char* MediaType> Json generate_tool(const ToolCall& call) {
  return submit_generation(MediaType, call.arguments, call.stop);
}

// Looks like a read but can change the project: a completed result is downloaded and imported
// during the poll. The record must therefore stay without the read_only hint.
Json get_generation_job_tool(const ToolCall& call) {
  return get_generation_job(call.arguments, call.stop);
}

// Needs no jobId, so it is the way back to jobs whose ids the caller no longer has. It can import
// completed results as well, so it is no pure read either.
Json list_generation_jobs_tool(const ToolCall& call) {
  return list_generation_jobs(call.arguments, call.stop);
}

// generate_image, generate_video and generate_music take the same arguments, and so do
// quote_video_generation and quote_music_generation.
constexpr std::string_view kSubmissionProperties = R"json({
  "projectId": {"type": "string", "format": "uuid"},
  "input": {"type": "object"},
  "requestKey": {"type": "string", "format": "uuid"},
  "priceVersion": {"type": "string"},
  "quotedCostUnits": {"type": "integer", "minimum": 1},
  "source": {"type": "object"}
})json";
// source is the one submission property left out here, so a call may omit it.
constexpr std::string_view kSubmissionRequired =
    R"(["projectId", "input", "requestKey", "priceVersion", "quotedCostUnits"])";
constexpr std::string_view kQuoteDescription =
    "Quote server-proxied generation. Select valid model parameters from list_generation_models. "
    "Video/music input must include mediaType. Returns costUnits and priceVersion.";
// input is left open, unlike in quote_image_generation, which spells out its members and refuses
// others. A misspelt video or music parameter therefore passes this schema.
constexpr std::string_view kQuoteProperties = R"json({"input": {"type": "object"}})json";

// The hints follow effect and reach. A quote goes to the cloud but changes nothing, so it has both
// read_only and open_world; uploads, submissions and the job tools create or import something and
// go without read_only. A new record that spends credits or imports media must do the same.
constexpr ToolSpec kGenerationTools[] = {
    {
        .name = "list_generation_models",
        .description = "List server-proxied image, video and music models, supported parameters "
                       "and credit tariffs. Requires Vantory cloud service; does not expose keys.",
        .hints = {.read_only = true, .open_world = true},
        .properties = R"json({
          "mediaType": {"enum": ["image", "video", "music", "all"]}
        })json",
        .body = list_generation_models_tool,
    },
    {
        .name = "quote_image_generation",
        .description = "Get an exact server quote before a paid image request. Pass the returned "
                       "priceVersion and costUnits (as quotedCostUnits) to generate_image.",
        .hints = {.read_only = true, .open_world = true},
        .properties = R"json({
          "input": {
            "type": "object",
            "properties": {
              "modelId": {"type": "string"},
              "prompt": {"type": "string"},
              "aspectRatio": {"enum": ["1:1", "16:9", "9:16", "4:3", "3:4"]},
              "imageCount": {"type": "integer", "minimum": 1, "maximum": 4},
              "resolution": {"type": "string"},
              "quality": {"type": "string"},
              "background": {"enum": ["opaque", "transparent"]},
              "referenceIds": {"type": "array", "items": {"type": "string"}, "maxItems": 4}
            },
            "required": ["modelId", "prompt", "aspectRatio", "imageCount"],
            "additionalProperties": false
          }
        })json",
        .required = R"(["input"])",
        .body = quote_generation_tool<kImage>,
    },
    {
        .name = "upload_generation_reference",
        .description =
            "Upload a selected project image as a private, immutable generation reference. Returns "
            "an id for input.referenceIds; requires user authorization to send the selected image "
            "to the cloud. Sources stay unchanged.",
        .hints = {.open_world = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "assetId": {"type": "string"}
        })json",
        .required = R"(["projectId", "assetId"])",
        .body = upload_generation_reference_tool,
    },
    {
        .name = "generate_image",
        .description = "Submit a paid image generation using a quote and a stable UUID requestKey. "
                       "Obtain user authorization for the quoted credit cost first. Reuse the same "
                       "requestKey on transport retry; never resubmit unknown receipts. Returns a "
                       "job; poll get_generation_job. Completed images import to the project bin, "
                       "without timeline edits.",
        .hints = {.open_world = true},
        .properties = kSubmissionProperties,
        .required = kSubmissionRequired,
        .body = generate_tool<kImage>,
    },
    {
        .name = "prepare_media_generation",
        .description =
            "Show a native parameter and price confirmation card in this conversation for image, "
            "video or music. Does not generate or charge. Use this first when the user requests "
            "generation; wait for the user to submit the card. All agents can use this tool.",
        .hints = {.read_only = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "mediaType": {"enum": ["image", "video", "music"]},
          "prompt": {"type": "string"}
        })json",
        .required = R"(["projectId", "mediaType"])",
        .body = prepare_media_generation_tool,
    },
    {
        .name = "quote_video_generation",
        .description = kQuoteDescription,
        .hints = {.read_only = true, .open_world = true},
        .properties = kQuoteProperties,
        .required = R"(["input"])",
        .body = quote_generation_tool<kVideo>,
    },
    {
        .name = "generate_video",
        .description =
            "Submit paid video generation only after user approval of exact quoted credit cost. "
            "Prefer prepare_media_generation for parameter selection. Stable UUID requestKey "
            "prevents duplicate charges. Returns id/status; poll get_generation_job. Completed "
            "media automatically imports to My Assets, without timeline changes.",
        .hints = {.open_world = true},
        .properties = kSubmissionProperties,
        .required = kSubmissionRequired,
        .body = generate_tool<kVideo>,
    },
    {
        .name = "quote_music_generation",
        .description = kQuoteDescription,
        .hints = {.read_only = true, .open_world = true},
        .properties = kQuoteProperties,
        .required = R"(["input"])",
        .body = quote_generation_tool<kMusic>,
    },
    {
        .name = "generate_music",
        .description =
            "Submit paid music generation only after user approval of exact quoted credit cost. "
            "Prefer prepare_media_generation for parameter selection. Stable UUID requestKey "
            "prevents duplicate charges. Returns id/status; poll get_generation_job. Completed "
            "media automatically imports to My Assets, without timeline changes.",
        .hints = {.open_world = true},
        .properties = kSubmissionProperties,
        .required = kSubmissionRequired,
        .body = generate_tool<kMusic>,
    },
    {
        .name = "get_generation_job",
        .description = "Poll a project generation job; completed images download and import to the "
                       "media bin. Use returned assetIds with normal timeline editing tools.",
        .hints = {.open_world = true, .project_folder_job = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "jobId": {"type": "string"}
        })json",
        .required = R"(["projectId", "jobId"])",
        .body = get_generation_job_tool,
    },
    {
        .name = "list_generation_jobs",
        .description = "Recover this project's generation jobs after restart; import completed "
                       "results to the media bin.",
        .hints = {.open_world = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"}
        })json",
        .required = R"(["projectId"])",
        .body = list_generation_jobs_tool,
    },
};

} // namespace

// There is no second member as in export_tool_family, because no record here names an output
// schema. A record that starts to use a "$name" output needs its fragment supplied here.
ToolFamily generation_tool_family() {
  return {kGenerationTools};
}

} // namespace vantory
