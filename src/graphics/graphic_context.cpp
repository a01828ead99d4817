/*
 * Turns the context sent with a request into a fresh object of fixed keys, or throws at the first
 * check that fails. The catalog supplies the template's name, and the project is consulted when an
 * asset is named. The result is built after the last check, so a caller sees a fully checked
 * object or an exception.
 */
#include "graphics/graphic_context.h"

#include "graphics/template_catalog.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"

namespace vantory {

Json parse_graphic_context(std::string_view project_id, const Json& project, const Json& context) {
  // The size is taken from the compact form, so whitespace in the sent text doesn't count.
  if (!context.is_object() || to_compact_json(context).size() > kMaxGraphicContextBytes)
    throw Error("动画上下文无效或过大");
  const Json& owner = json_member(context, "projectId");
  if (!owner.is_string() || owner.get_ref<const std::string&>() != project_id)
    throw Error("动画上下文不属于当前项目");
  const std::string& template_id = required_str_arg(context, "templateId");
  const Json template_record = find_animation_template(template_id);
  double at = required_number_arg(context, "at");
  double duration = required_number_arg(context, "duration");
  // Phrased as a negated conjunction so that NaN, which fails every comparison, is refused too. At
  // 86390 a duration of 10 ends on 86400 and passes; 10.5 fails.
  if (!(at >= 0 && duration >= 0.1 && duration <= 60 && at + duration <= 86'400))
    throw Error("动画时间无效");
  const Json& insert = json_member(context, "insert");
  if (!insert.is_null() && !insert.is_boolean())
    throw Error("动画保存位置无效");
  const Json& patch = json_member(context, "contentPatch");
  if (!patch.is_object())
    throw Error("需要内容修改对象");
  for (const auto& [key, value] : patch.items()) {
    if (!is_graphic_param_key(key))
      throw Error("上下文只能包含动画参数修改");
  }
  const Json& asset_id = json_member(context, "assetId");
  if (!asset_id.is_null() && !asset_id.is_string())
    throw Error("动画素材 ID 无效");
  if (asset_id.is_string()) {
    const Json& asset = find_asset(project, asset_id.get_ref<const std::string&>());
    if (!is_text(json_member(json_member(asset, "graphic"), "templateId"), template_id))
      throw Error("动画素材与模板不一致");
  }

  Json reduced = Json::object();
  reduced["projectId"] = std::string(project_id);
  reduced["templateId"] = template_id;
  reduced["templateName"] = json_member(template_record, "name");
  reduced["assetId"] = asset_id;
  // A null "insert" is not equal to false, so leaving it out means "insert".
  reduced["action"] = asset_id.is_string() ? "edit" : (insert == false ? "create" : "insert");
  reduced["at"] = at;
  reduced["duration"] = duration;
  reduced["contentPatch"] = patch;
  return reduced;
}

} // namespace vantory
