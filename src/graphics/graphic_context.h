// The motion-graphic target the interface may attach to an agent request: the template, the
// graphic asset being edited, where and how long the graphic is to be, and the parameter edits
// the user already made by hand. `parse_graphic_context` checks it against the turn's project and
// reduces it to the fixed object the turn's prompt carries.
//
// Threads: pure functions over the values given; callable from any thread.
#pragma once

#include "support/json.h"

#include <string>
#include <string_view>

namespace vantory {

// Longest compact JSON of a context, in bytes.
inline constexpr std::size_t kMaxGraphicContextBytes = 32'768;

// {"projectId", "templateId", "templateName", "assetId", "action", "at", "duration",
// "contentPatch"}: "action" is "edit" for a text "assetId", else "create" when "insert" is false,
// else "insert"; "at" and "duration" are floating numbers. Fails with the first failed check:
// "动画上下文无效或过大", "动画上下文不属于当前项目", "缺少字段 templateId", "未知动画模板",
// "无效数值 at", "无效数值 duration", "动画时间无效", "动画保存位置无效", "需要内容修改对象",
// "上下文只能包含动画参数修改", "动画素材 ID 无效", "素材不存在", "动画素材与模板不一致".
Json parse_graphic_context(std::string_view project_id, const Json& project, const Json& context);

} // namespace vantory
