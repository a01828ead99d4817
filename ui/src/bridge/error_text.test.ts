import { expect, test } from "vitest";

import { set_language } from "../i18n/language";
import { translate_message } from "../i18n/translate";
import { clean_error_message, describe_failure, network_failure_kind } from "./error_text";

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

test.each([
  ["Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "connect"],
  ["Could not resolve host: cloud.example", "connect"],
  ["Operation timed out after 19999 milliseconds with 0 bytes received", "timeout"],
  // A connection that timed out is a timeout: waiting helps where checking the cable may not.
  ["Connection timed out after 10001 milliseconds", "timeout"],
  ["Could not fetch a valid release JSON from the remote", "answer"],
  ["CompletionError: HTTP 404: no such path", "answer"],
  ["The update was signed with another key than the updater's public key", "signature"],
  // Messages of the core are no network failures, whatever words they hold.
  ["无法连接 Vantory 云服务", undefined],
  ["项目已删除", undefined],
])("network_failure_kind(%j) is %s", (text, kind) => {
  expect(network_failure_kind(text)).toBe(kind);
});

test("describe_failure drops the English prefix of a core message and translates it", () => {
  set_language("en");
  expect(describe_failure("Error: 无法连接 Vantory 云服务")).toEqual({
    message: translate_message("无法连接 Vantory 云服务"),
    details: "",
  });
  set_language("zh");
  expect(describe_failure("Error: 无法连接 Vantory 云服务")).toEqual({
    message: "无法连接 Vantory 云服务",
    details: "",
  });
});
