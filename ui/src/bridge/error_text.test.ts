import { expect, test } from "vitest";

import { clean_error_message } from "./error_text";

test.each([
  [new Error("Error invoking remote method 'native_call': Error: 缺少字段 name"), "缺少字段 name"],
  [new Error("Error invoking remote method 'native_call': 项目已删除"), "项目已删除"],
  // Only an "Error: " right after the shell's prefix goes with it.
  [new Error("Error invoking remote method 'x': Error: Error: twice"), "Error: twice"],
  [new Error("项目已删除"), "项目已删除"],
  // The prefix counts only at the start.
  [new Error("see Error invoking remote method 'x': y"), "see Error invoking remote method 'x': y"],
  // Values that are not errors are taken in their text form.
  ["Error invoking remote method 'native_call': 空素材", "空素材"],
  [{ code: 1 }, "[object Object]"],
])("clean_error_message(%o) is %j", (error, text) => {
  expect(clean_error_message(error)).toBe(text);
});
