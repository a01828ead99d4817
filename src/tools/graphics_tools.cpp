// The records of the motion-graphics tools: the catalog, schema and graphic readers, the
// previews, the saves and the still title.
#include "tools/graphics_tools.h"

#include "content/still_title.h"
#include "graphics/graphic_reading.h"
#include "graphics/motion_preview.h"
#include "graphics/motion_save.h"
#include "graphics/template_catalog.h"
#include "support/args.h"
#include "support/error.h"
#include "tools/tool_call.h"

namespace vantory {

namespace {

// The arguments are read into locals one by one, which fixes their order: written inside the final
// call, C++ would leave the order of evaluation open, and with it which of several bad arguments
// is met first. Unlike the animation tools this one makes a still picture, so it takes no duration
// and no stop signal.
Json create_graphic_tool(const ToolCall& call) {
  const std::uint64_t expected_revision = required_expected_revision(call.arguments);
  const std::string& template_name = required_str_arg(call.arguments, "template");
  const std::string& text = required_str_arg(call.arguments, "text");
  return create_title_png(call.project_id, expected_revision, template_name, text);
}

// The parameter has no name because the tool takes no arguments, but it has to stay for the
// signature that the table expects. The template names in this catalog are the input of
// get_animation_template.
Json list_animation_templates_tool(const ToolCall&) {
  return load_animation_catalog();
}

// Independent of any project or template, so the answer can be read before a project is chosen. It
// describes both the scene that create_animation_scene takes and the edit that
// patch_animation_scene takes.
Json get_animation_scene_schema_tool(const ToolCall&) {
  return animation_scene_schema();
}

// Returns the template together with the parameter schema, so one call is enough to build the
// params of preview_graphic or save_graphic.
Json get_animation_template_tool(const ToolCall& call) {
  return animation_template_with_schema(required_str_arg(call.arguments, "template"));
}

Json get_graphic_tool(const ToolCall& call) {
  // asset_id is an optional and reading through an empty one is undefined behavior, so this test
  // has to stay ahead of the dereference below. It also turns a call without an asset into a
  // readable error.
  if (!call.asset_id)
    throw Error("需要 assetId");
  return read_graphic_asset(call.project_id, *call.asset_id);
}

// Works on the arguments alone, because projectId is optional for this tool: a scene without
// imported images can be drawn with no project at all. Nothing is saved, so no expectedRevision is
// asked for; stop goes along because rendering a frame may take long.
Json preview_animation_scene_tool(const ToolCall& call) {
  return preview_animation_scene(call.arguments, call.stop);
}

// The body reads nothing itself; the whole object goes on, since the presence of at decides the
// outcome. With {"at": 2.5} the new asset is also placed on a track, and without at it is only
// added to My Assets.
Json create_animation_scene_tool(const ToolCall& call) {
  return create_animation_scene(call.arguments, call.stop);
}

// Edits a custom scene by element id, whereas patch_graphic merges into the parameters of a
// template animation. With an operation such as update on id "bar1", the sibling elements stay as
// they are, so the caller need not send the scene again.
Json patch_animation_scene_tool(const ToolCall& call) {
  return patch_animation_scene(call.arguments, call.stop);
}

// Shares save_motion_graphic with save_graphic_tool, and the mode alone tells the two apart. Patch
// merges by RFC 7396: stored parameters {"motion": {"stagger": 0.2, "loops": 2}} and the patch
// {"motion": {"stagger": 0.4}} give {"motion": {"stagger": 0.4, "loops": 2}}. An array is replaced
// whole, so a patch that changes one overlay has to list them all, and a null removes its member.
Json patch_graphic_tool(const ToolCall& call) {
  return save_motion_graphic(call.arguments, MotionSaveMode::Patch, call.stop);
}

// The template counterpart of preview_animation_scene_tool. Its record does not require duration,
// while the scene preview does, so a call may arrive here without one.
Json preview_graphic_tool(const ToolCall& call) {
  return preview_motion_graphic(call.arguments, call.stop);
}

// Save mode takes template and params in full instead of a patch, so a parameter meant to survive
// an update has to be sent again. An assetId selects the animation to update; without it a new one
// is created.
Json save_graphic_tool(const ToolCall& call) {
  return save_motion_graphic(call.arguments, MotionSaveMode::Save, call.stop);
}

// The records fall into readers and writers. Those that only read or preview carry read_only, and
// the two previews add long_running and the RenderedFrame result, since they answer with a
// picture. The five that change a project have no hints and list expectedRevision as required; a
// new writing tool should keep to that. Fields must be set in the order in which ToolSpec declares
// them, as C++ demands of designated initializers, and a field left out takes its default.
constexpr ToolSpec kGraphicsTools[] = {
    {
        .name = "list_animation_templates",
        .description = "List available Remotion MG templates by category, effect, editable fields "
                       "and defaults. Sample chart values are demonstrations: supply actual "
                       "evidence-based data for user videos.",
        .hints = {.read_only = true},
        .body = list_animation_templates_tool,
    },
    {
        .name = "get_animation_scene_schema",
        .description =
            "Get the exact custom animation scene and edit schemas. Author your own text, "
            "counters, vectors, imported images/crops, charts, nested groups, clipping, gradients "
            "and per-element keyframes; no template selection needed. Coordinates are scene "
            "pixels; keyframe times are seconds. Defaults are transparent. Read before authoring.",
        .hints = {.read_only = true},
        .body = get_animation_scene_schema_tool,
    },
    {
        .name = "preview_animation_scene",
        .description =
            "Render an actual PNG frame of an Agent-authored custom scene without saving project "
            "assets. Include projectId when the scene references imported images. Check entrance, "
            "reading hold and exit. Use verified chart data.",
        .hints = {.read_only = true, .long_running = true},
        .properties = R"json({
          "scene": {"type": "object"},
          "width": {"type": "integer", "minimum": 1},
          "height": {"type": "integer", "minimum": 1},
          "seconds": {"type": "number"},
          "duration": {"type": "number"},
          "projectId": {"type": "string", "format": "uuid"}
        })json",
        .required = R"(["scene", "width", "height", "duration"])",
        .result = ToolResultKind::RenderedFrame,
        .body = preview_animation_scene_tool,
    },
    {
        .name = "create_animation_scene",
        .description =
            "Create an editable MG asset directly from a custom scene, without any template. "
            "Renders locally with undo. Omitting at creates only in My Assets; supplying at also "
            "inserts on an upper MG track. Preserve source audio. Poll/cancel render jobs with "
            "existing job tools. Use deferRender=true for responsive editing; frames are prepared "
            "in the background or before export. Read get_animation_scene_schema first.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "scene": {"type": "object"},
          "duration": {"type": "number"},
          "deferRender": {"type": "boolean"},
          "at": {"type": "number"}
        })json",
        .required = R"(["projectId", "expectedRevision", "scene", "duration"])",
        .body = create_animation_scene_tool,
    },
    {
        .name = "patch_animation_scene",
        .description =
            "Continue editing an existing custom MG asset by stable element IDs. Read get_graphic "
            "first. edit contains optional scenePatch and operations: "
            "add(element,parentId?,index?), update(id,patch), remove(id). Nested object patches "
            "merge; arrays replace. Keeps assetId, untouched siblings, clip positions and trims, "
            "and renders a new immutable cache with undo. Use deferRender=true for responsive "
            "editing; frames are prepared in the background or before export. Read "
            "get_animation_scene_schema for exact schema.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "assetId": {"type": "string"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "edit": {"type": "object"},
          "duration": {"type": "number"},
          "deferRender": {"type": "boolean"}
        })json",
        .required = R"(["projectId", "assetId", "expectedRevision", "edit"])",
        .body = patch_animation_scene_tool,
    },
    {
        .name = "get_animation_template",
        .description = "Get a template and the exact shared parameter JSON Schema, including "
                       "choreography and overlay layers. Read before constructing edits.",
        .hints = {.read_only = true},
        .properties = R"json({
          "template": {"type": "string"}
        })json",
        .required = R"(["template"])",
        .body = get_animation_template_tool,
    },
    {
        .name = "get_graphic",
        .description = "Read an existing editable animation, current project revision, parameter "
                       "schema and referring clips. Use before iterative effect changes.",
        .hints = {.read_only = true},
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "assetId": {"type": "string"}
        })json",
        .required = R"(["projectId", "assetId"])",
        .body = get_graphic_tool,
    },
    {
        .name = "patch_graphic",
        .description =
            "Continue editing an existing animation. RFC7396 patch merges nested "
            "motion/layout/content and replaces arrays. E.g. "
            "{motion:{stagger:0.4,counterDuration:3},theme:tech,overlays:[...]}. Keeps assetId, "
            "clip placement and timing; renders a new immutable cache with undo. Never silently "
            "substitute example chart data. Supports typed additional text/badge/line/arrow/circle "
            "layers; Use deferRender=true for responsive editing; frames are prepared in the "
            "background or before export. Arbitrary JSX source execution is not supported.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "assetId": {"type": "string"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "patch": {"type": "object"},
          "duration": {"type": "number"},
          "deferRender": {"type": "boolean"}
        })json",
        .required = R"(["projectId", "assetId", "expectedRevision", "patch"])",
        .body = patch_graphic_tool,
    },
    {
        .name = "create_graphic",
        .description =
            "Create transparent PNG title in asset bin. template: title, lower-third, emphasis. "
            "Add resulting image on upper video track, with fadeIn/fadeOut for animation.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "template": {"type": "string"},
          "text": {"type": "string"}
        })json",
        .required = R"(["projectId", "expectedRevision", "template", "text"])",
        .body = create_graphic_tool,
    },
    {
        .name = "preview_graphic",
        .description = "Render an actual Remotion PNG frame without saving assets; width/height "
                       "16–1024, seconds chooses animation time. Include projectId when "
                       "imageAssetId refers to project media. Returns data URL.",
        .hints = {.read_only = true, .long_running = true},
        .properties = R"json({
          "template": {"type": "string"},
          "params": {"type": "object"},
          "width": {"type": "integer", "minimum": 1},
          "height": {"type": "integer", "minimum": 1},
          "seconds": {"type": "number"},
          "duration": {"type": "number"},
          "projectId": {"type": "string", "format": "uuid"}
        })json",
        .required = R"(["template", "params", "width", "height"])",
        .result = ToolResultKind::RenderedFrame,
        .body = preview_graphic_tool,
    },
    {
        .name = "save_graphic",
        .description =
            "Create or fully update an editable Remotion animation. On insertion specify "
            "at/duration, auto allocate upper MG lane. On editing specify assetId; preserves "
            "placement and timing. Rendering is local and cancellable through cancel_export. Read "
            "get_animation_template for content, data, motion and overlay schema. With "
            "deferRender=true, save validated parameters and a real poster immediately; desktop "
            "prepares frames in the background and export ensures this exact version is ready. "
            "insert=false creates only in My Assets. Omit deferRender to wait for frames. One "
            "undoable revision.",
        .properties = R"json({
          "projectId": {"type": "string", "format": "uuid"},
          "expectedRevision": {"type": "integer", "minimum": 1},
          "template": {"type": "string"},
          "params": {"type": "object"},
          "at": {"type": "number"},
          "duration": {"type": "number"},
          "deferRender": {"type": "boolean"},
          "assetId": {"type": "string"},
          "insert": {"type": "boolean"}
        })json",
        .required = R"(["projectId", "expectedRevision", "template", "params"])",
        .body = save_graphic_tool,
    },
};

} // namespace

// The table is a constexpr array at namespace scope and so lives as long as the program, which
// keeps the result valid even where it merely refers to the records. As no record names an output
// schema, no fragments go with it.
ToolFamily graphics_tool_family() {
  return {kGraphicsTools};
}

} // namespace vantory
