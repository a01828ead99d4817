// The records of the cover tools and the schema of one cover size variant. The tools read their
// arguments and hand them to the covers subsystem, which checks them.
//
// Bounds keep the JSON kind they are written with: the cover's own rotation is bounded by the
// floats -180.0 and 180.0, the subtitle's and a decoration's by the integers -180 and 180.
#include "tools/cover_tools.h"

#include "cover/cover_capture.h"
#include "cover/cover_export.h"
#include "cover/cover_records.h"
#include "cover/cover_saves.h"
#include "cover/cover_templates.h"
#include "store/project.h"
#include "support/args.h"
#include "tools/tool_call.h"

#include <iterator>
#include <string>

namespace vantory {

namespace {

// `entry` without its "thumbnail" (image previews are not given to agents): the last member
// takes the place that "thumbnail" held, the others keep theirs.
Json without_thumbnail(Json entry) {
  // Anything without a thumbnail, including a value that is no object, goes back unchanged. The
  // test also protects the next step: an object that holds "thumbnail" has at least one member, so
  // stepping back from its end is valid, which it would not be for an empty object.
  if (!entry.is_object() || !entry.contains("thumbnail"))
    return entry;
  // The key is copied into a string of its own, as the iterator it is read from is a temporary
  // that is gone after this statement.
  const std::string last = std::prev(entry.end()).key();
  // For members id, thumbnail, name, cover the loop yields id, cover, name: "cover" moves into the
  // gap and "name" stays where it was. A plain erase would give id, name, cover instead.
  Json trimmed = Json::object();
  for (auto member = entry.begin(); member != entry.end(); ++member) {
    if (member.key() == "thumbnail") {
      // When "thumbnail" is itself the last member there is nothing to move, and id, name,
      // thumbnail becomes id, name. Without this test the thumbnail would be put straight back.
      // The lookup by key finds an existing member, so it does not add one to the object being
      // walked.
      if (last != "thumbnail")
        trimmed[last] = entry[last];
      continue;
    }
    // The last member already went in at the thumbnail's place, which the loop must have passed by
    // now, so it is not copied a second time.
    if (member.key() != last)
      trimmed[member.key()] = member.value();
  }
  return trimmed;
}

// The project id only sets the context for the lookup; no revision is asked for, because nothing
// is changed.
Json list_cover_templates_tool(const ToolCall& call) {
  Json list = collect_cover_templates(call.project_id);
  // The loop works by reference, so each result replaces its entry within the list. Moving the
  // entry out first avoids copying a whole cover, and the emptied slot is filled again by the same
  // assignment. An empty list passes through as it is.
  for (Json& entry : list)
    entry = without_thumbnail(std::move(entry));
  return list;
}

// There is no expected revision here: a personal template is stored apart from the project, whose
// revision stays the same.
Json save_cover_template_tool(const ToolCall& call) {
  const std::string& name = required_str_arg(call.arguments, "name");
  const Json& cover = json_member(call.arguments, "cover");
  // The saved record is stripped in the same way as the entries of list_cover_templates_tool, so
  // an agent sees no preview by either route. A new tool that returns template records has to do
  // the same.
  return without_thumbnail(save_personal_cover_template(call.project_id, name, cover));
}

// This stores the whole group as given, so a size missing from "group" is not carried over by this
// function. To change one size and keep the others, set_cover_tool is the one to use.
Json set_cover_group_tool(const ToolCall& call) {
  const std::uint64_t expected_revision = required_expected_revision(call.arguments);
  const Json& group = json_member(call.arguments, "group");
  // Despite its name, save_project_cover takes the group, while save_cover in set_cover_tool takes
  // a single cover. Both calls pass an id, a revision and a JSON value, so the compiler is
  // unlikely to notice if they were swapped.
  return save_project_cover(call.project_id, expected_revision, group);
}

// A revision is required although the capture leaves the project's revision alone: the picture
// depends on the timeline, and the revision says which state of it the agent means. The resulting
// frame can serve as the "frame" background of a cover, which records a revision too.
Json capture_cover_frame_tool(const ToolCall& call) {
  const std::uint64_t expected_revision = required_expected_revision(call.arguments);
  const double seconds = required_number_arg(call.arguments, "seconds");
  // The stop signal is handed on so that a capture in progress can be told to end. The other tools
  // in this file do not pass it on.
  return pick_cover_frame(call.project_id, expected_revision, seconds, call.stop);
}

// The argument is one cover, not a group; its own width and height tell which size it is for.
Json set_cover_tool(const ToolCall& call) {
  const std::uint64_t expected_revision = required_expected_revision(call.arguments);
  const Json& cover = json_member(call.arguments, "cover");
  return save_cover(call.project_id, expected_revision, cover);
}

// The project's saved cover, rendered to a new file: the cover of the arguments plays no part.
Json export_cover_tool(const ToolCall& call) {
  // The project is kept in a named local because "cover" below may refer into it. Reading the
  // member straight from the temporary result of load_project could leave that reference dangling
  // during the export.
  const Json project = load_project(call.project_id);
  const Json& cover = json_member(project, "cover");
  const std::string& output = required_str_arg(call.arguments, "outputPath");
  // ReplaceExisting::No is what keeps the promise in the tool's description that an existing file
  // is not overwritten.
  return export_cover_png(call.project_id, cover, output, ReplaceExisting::No);
}

// The project's saved group, or a group of its one legacy cover under that cover's own size.
Json export_cover_group_tool(const ToolCall& call) {
  const Json project = load_project(call.project_id);
  // The group is held by value, not by reference, because the branch below may replace it.
  Json group = json_member(project, "coverGroup");
  // Any value that is not an object, such as null, leads to the single cover. For a 1280 by 720
  // cover, with the width:height keys that set_cover_group describes, the group becomes activeSize
  // "1280:720" and one variant under that same key.
  if (!group.is_object()) {
    const Json& stored = json_member(project, "cover");
    // The stored cover is validated first, since the key is built from its width and height and
    // needs them as checked, typed values.
    const Cover cover = validate_cover(stored);
    const std::string key = cover_size_key(cover.width, cover.height);
    group = Json::object();
    group["activeSize"] = key;
    group["variants"] = Json::object();
    // The variant receives the JSON as stored, not the validated record, so it has the same form
    // as a variant of a saved group. Its key must equal "activeSize", or the active size would
    // name no variant.
    group["variants"][key] = stored;
  }
  // The sizes come from the arguments and pick variants out of the group. For a group made from a
  // single cover there is just one key they can match.
  const std::vector<std::string> sizes =
      read_cover_export_sizes(json_member(call.arguments, "sizes"));
  const std::string& folder = required_str_arg(call.arguments, "outputDirectory");
  return export_cover_group_files(call.project_id, group, sizes, folder);
}

// The cover object and its background branches stay open (no "additionalProperties"); the
// nested records are closed.
constexpr std::string_view kCoverSchema = R"json({
  "type": "object",
  "required": ["width", "height", "title", "subtitle", "template", "position", "fontSize", "color", "shade", "zoom", "offsetX", "offsetY", "background"],
  "properties": {
    "width": {"type": "integer", "minimum": 320, "maximum": 2560},
    "height": {"type": "integer", "minimum": 320, "maximum": 2560},
    "title": {"type": "string"},
    "subtitle": {"type": "string"},
    "template": {"enum": ["bold", "minimal", "band", "cream", "handwritten", "neon", "editorial", "retro"]},
    "position": {"enum": ["top", "center", "bottom"]},
    "fontSize": {"type": "integer", "minimum": 24, "maximum": 360},
    "color": {"type": "string"},
    "shade": {"type": "number", "minimum": 0, "maximum": 0.85},
    "zoom": {"type": "number", "minimum": 1, "maximum": 3},
    "offsetX": {"type": "number", "minimum": -1, "maximum": 1},
    "offsetY": {"type": "number", "minimum": -1, "maximum": 1},
    "background": {
      "anyOf": [
        {"type": "null"},
        {
          "type": "object",
          "properties": {
            "kind": {"const": "frame"},
            "id": {"type": "string", "format": "uuid"},
            "seconds": {"type": "number"},
            "revision": {"type": "integer", "minimum": 1}
          },
          "required": ["kind", "id", "seconds", "revision"]
        },
        {
          "type": "object",
          "properties": {
            "kind": {"const": "asset"},
            "assetId": {"type": "string"}
          },
          "required": ["kind", "assetId"]
        },
        {
          "type": "object",
          "properties": {
            "kind": {"const": "builtin"},
            "id": {"enum": ["lifestyle", "travel"]}
          },
          "required": ["kind", "id"]
        },
        {
          "type": "object",
          "properties": {
            "kind": {"const": "library"},
            "templateId": {"type": "string", "format": "uuid"}
          },
          "required": ["kind", "templateId"]
        }
      ]
    },
    "fontFamily": {"enum": ["sans", "bobo", "wenkai", "serif"]},
    "letterSpacing": {"type": "number", "minimum": -0.2, "maximum": 1.0},
    "lineHeight": {"type": "number", "minimum": 0.5, "maximum": 4.0},
    "rotation": {"type": "number", "minimum": -180.0, "maximum": 180.0},
    "strokeWidth": {"type": "number", "minimum": 0.0, "maximum": 0.25},
    "shadowDepth": {"type": "number", "minimum": 0.0, "maximum": 0.15},
    "subtitleStyle": {
      "type": "object",
      "additionalProperties": false,
      "required": ["fontFamily", "fontSize", "color", "rotation", "paper", "gap", "x", "y"],
      "properties": {
        "fontFamily": {"enum": ["sans", "bobo", "wenkai", "serif"]},
        "fontSize": {"type": "integer", "minimum": 16, "maximum": 360},
        "color": {"type": "string"},
        "rotation": {"type": "number", "minimum": -180, "maximum": 180},
        "paper": {"type": "boolean"},
        "gap": {"type": "number", "minimum": 0, "maximum": 1.5},
        "x": {"type": "number", "minimum": -0.4, "maximum": 0.4},
        "y": {"type": "number", "minimum": -0.4, "maximum": 0.4},
        "frame": "$text_frame",
        "shadow": "$shadow",
        "strokeColor": {"type": "string"},
        "letterSpacing": {"type": "number", "minimum": -0.2, "maximum": 1.0},
        "lineHeight": {"type": "number", "minimum": 0.5, "maximum": 4.0},
        "strokeWidth": {"type": "number", "minimum": 0.0, "maximum": 0.25},
        "fillOpacity": {"type": "number", "minimum": 0, "maximum": 1}
      }
    },
    "textFrame": "$text_frame",
    "shadow": "$shadow",
    "fillOpacity": {"type": "number", "minimum": 0, "maximum": 1},
    "decorations": {
      "type": "array",
      "maxItems": 8,
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["id", "kind", "x", "y", "width", "rotation", "visible"],
        "properties": {
          "id": {"type": "string"},
          "kind": {"enum": ["sun", "underline"]},
          "x": {"type": "number", "minimum": 0, "maximum": 1},
          "y": {"type": "number", "minimum": 0, "maximum": 1},
          "width": {"type": "number", "minimum": 0.04, "maximum": 0.9},
          "rotation": {"type": "number", "minimum": -180, "maximum": 180},
          "visible": {"type": "boolean"}
        }
      }
    },
    "strokeColor": {"type": "string"},
    "textX": {"type": "number", "minimum": -0.4, "maximum": 0.4},
    "textY": {"type": "number", "minimum": -0.4, "maximum": 0.4}
  }
})json";

// Used twice within a cover, as its "textFrame" and as the "frame" of its subtitle style, so a
// change here affects both. "x" and "y" have no bounds in the schema; "width" runs from 16 to
// 5120, twice the largest cover width of 2560.
constexpr std::string_view kTextFrameSchema = R"json({
  "type": "object",
  "additionalProperties": false,
  "required": ["x", "y", "width", "align"],
  "properties": {
    "x": {"type": "number"},
    "y": {"type": "number"},
    "width": {"type": "number", "minimum": 16, "maximum": 5120},
    "align": {"enum": ["left", "center", "right"]}
  }
})json";

// Shared by the cover's title "shadow" and the one in "subtitleStyle". All six fields are required
// even if "enabled" is false, so a shadow that is switched off still carries its full settings.
// Offsets may be negative, blur may not.
constexpr std::string_view kShadowSchema = R"json({
  "type": "object",
  "additionalProperties": false,
  "required": ["enabled", "color", "opacity", "x", "y", "blur"],
  "properties": {
    "enabled": {"type": "boolean"},
    "color": {"type": "string"},
    "opacity": {"type": "number", "minimum": 0, "maximum": 1},
    "x": {"type": "number", "minimum": -256, "maximum": 256},
    "y": {"type": "number", "minimum": -256, "maximum": 256},
    "blur": {"type": "number", "minimum": 0, "maximum": 128}
  }
})json";

// Names stand here without the "$" that marks them in a schema. The cover schema itself refers to
// the other two, so expanding "$cover" has to go on into the inserted text; a single pass over a
// tool's properties would leave "$text_frame" and "$shadow" behind as strings.
constexpr SchemaFragment kFragments[] = {
    {"cover", kCoverSchema},
    {"text_frame", kTextFrameSchema},
    {"shadow", kShadowSchema},
};

// The initialisers are designated, so the fields must keep the order in which ToolSpec declares
// them. A record without ".hints" takes the default, as the three saving tools do. In
// set_cover_group the variants are a map: "additionalProperties" applies the cover schema to the
// value under any key, and the limits allow one to eight of them, matching the limit on "sizes" in
// export_cover_group. The schema does not check that a key has the width:height form or that
// "activeSize" is among the keys.
constexpr ToolSpec kCoverTools[] = {
    {
        .name = "list_cover_templates",
        .description = "List built-in and personal reusable cover compositions, including editable "
                       "covers but excluding image previews. Personal templates own background "
                       "copies and work across projects.",
        .hints = {.read_only = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"}
        })json",
        .required = R"(["projectId"])",
        .body = list_cover_templates_tool,
    },
    {
        .name = "save_cover_template",
        .description = "Save an editable cover as a new personal template with its own source "
                       "image copy; does not modify project revision or existing templates.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "name": {"type": "string"},
          "cover": "$cover"
        })json",
        .required = R"(["projectId", "name", "cover"])",
        .body = save_cover_template_tool,
    },
    {
        .name = "set_cover_group",
        .description =
            "Save the project's single cover group with independent size variants. Each variants "
            "key is width:height; activeSize identifies the selected variant. Templates can be "
            "applied independently to each size. Read get_project before changes.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "group": {
            "type": "object",
            "additionalProperties": false,
            "required": ["activeSize", "variants"],
            "properties": {
              "activeSize": {"type": "string"},
              "variants": {
                "type": "object",
                "minProperties": 1,
                "maxProperties": 8,
                "additionalProperties": "$cover"
              }
            }
          }
        })json",
        .required = R"(["projectId", "expectedRevision", "group"])",
        .body = set_cover_group_tool,
    },
    {
        .name = "capture_cover_frame",
        .description =
            "Capture the composed timeline at seconds, including captions and overlays. Returns a "
            "persistent frame background for a cover; does not change project revision.",
        .hints = {.long_running = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "seconds": {"type": "number"}
        })json",
        .required = R"(["projectId", "expectedRevision", "seconds"])",
        .body = capture_cover_frame_tool,
    },
    {
        .name = "set_cover",
        .description =
            "Save one cover size with revision check and undo, preserving all other size variants "
            "and selecting this size. Only saves editable parameters. Use a captured frame or "
            "image background; null means dark background. Read get_project before editing.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "cover": "$cover"
        })json",
        .required = R"(["projectId", "expectedRevision", "cover"])",
        .body = set_cover_tool,
    },
    {
        .name = "export_cover",
        .description = "Render saved project cover to a NEW absolute PNG path without overwriting. "
                       "Does not export a video.",
        .hints = {.long_running = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "outputPath": {"type": "string"}
        })json",
        .required = R"(["projectId", "outputPath"])",
        .body = export_cover_tool,
    },
    {
        .name = "export_cover_group",
        .description =
            "Export selected saved cover sizes as PNGs into a new folder within an absolute "
            "outputDirectory. Leaves no partial batch on failure and does not overwrite files.",
        .hints = {.long_running = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "sizes": {"type": "array", "minItems": 1, "maxItems": 8, "uniqueItems": true, "items": {"type": "string"}},
          "outputDirectory": {"type": "string"}
        })json",
        .required = R"(["projectId", "sizes", "outputDirectory"])",
        .body = export_cover_group_tool,
    },
};

} // namespace

// Both tables are private to this file, so this function is the one way to reach them from
// outside. They are constants with static storage and stay valid for the whole run. A tool or
// fragment added to its table is passed on from here without further change.
ToolFamily cover_tool_family() {
  return {kCoverTools, kFragments};
}

} // namespace vantory
