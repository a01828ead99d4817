// The cover operations that save covers and templates, list templates and capture frames. Each
// runs on the task of its own call, so the cover routines, which read pictures and wait for
// ffmpeg, hold up no other operation.
#include "cover/cover_capture.h"
#include "cover/cover_saves.h"
#include "cover/cover_templates.h"
#include "shell/operations.h"
#include "support/args.h"
#include "support/error.h"

namespace vantory {

Json capture_cover_frame_operation(const OperationCall& call) {
  const std::uint64_t revision = call.revision_number();
  const Json& seconds = call.member("seconds");
  if (!seconds.is_number())
    throw Error("选帧时间无效");
  return pick_cover_frame(call.id, revision, seconds.get<double>(), call.stop);
}

Json save_cover_group_operation(const OperationCall& call) {
  const std::uint64_t revision = call.revision_number();
  return save_project_cover(call.id, revision, call.member("group"));
}

Json save_cover_operation(const OperationCall& call) {
  const std::uint64_t revision = call.revision_number();
  return save_cover(call.id, revision, call.member("cover"));
}

Json cover_templates_operation(const OperationCall& call) {
  return collect_cover_templates(call.id);
}

Json save_cover_template_operation(const OperationCall& call) {
  const std::string& name = required_str_arg(call.args, "name");
  return save_personal_cover_template(call.id, name, call.member("cover"));
}

} // namespace vantory
