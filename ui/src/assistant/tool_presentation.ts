// How the assistant shows an agent's tool calls: the tool part built from the core's events, a
// short Chinese label for each call (own tool table, shell command summary, ACP tool kind), the
// summary of a group of calls and the labels of permission options.

import { describe_failure } from "../bridge/error_text";
import { translate_message, translate_ui } from "../i18n/translate";

export type ToolStatus =
  | "in_progress"
  | "pending"
  | "completed"
  | "partial"
  | "failed"
  | "cancelled"
  | "interrupted"
  | "ended";

/** A generation card request found in a tool result. */
export type MediaForm = {
  ui: string;
  projectId: string;
  mediaType: "image" | "video" | "music";
  prompt: string;
};

export type TextPart = { kind: "text"; text: string };
export type ToolPart = {
  kind: "tool";
  id: string;
  title: string;
  name?: string;
  toolKind?: string;
  command?: string;
  status: string;
  detail: string;
  mediaForm?: MediaForm;
  /** A result that reports errors although the call itself ended: failed as a whole, or failed
   * for some of the libraries it asked (their ids in `sources`). */
  resultProblem?: ResultProblem;
  /** The background job the call started or looked at. */
  jobId?: string;
};
export type ResultProblem = { status: "failed" | "partial"; sources: string[] };
export type MessagePart = TextPart | ToolPart;

export const TOOL_STATUS_LABELS: Record<ToolStatus, string> = {
  in_progress: "进行中",
  pending: "等待中",
  completed: "已完成",
  partial: "部分失败",
  failed: "失败",
  cancelled: "已停止",
  interrupted: "已中断",
  ended: "已结束",
};

/** The status in the interface language; an unknown status as it is. */
export function tool_status_label(status: string): string {
  const label = (TOOL_STATUS_LABELS as Record<string, string>)[status];
  return label ? translate_ui(label) : status;
}

const STOCK_LIBRARY_NAMES: ReadonlyMap<string, string> = new Map([
  ["openverse", "Openverse"],
  ["pexels", "Pexels"],
  ["pixabay", "Pixabay"],
  ["unsplash", "Unsplash"],
  ["freesound", "Freesound"],
]);

/** A call's status as its row reads it: a partly failed call names the libraries that failed. */
export function tool_part_status_label(part: ToolPart): string {
  // A stored conversation is read back as any earlier version wrote it.
  const sources = part.status === "partial" ? part.resultProblem?.sources : undefined;
  if (!Array.isArray(sources) || sources.length === 0) return tool_status_label(part.status);
  const names = sources.map((id) => STOCK_LIBRARY_NAMES.get(id) ?? id);
  return translate_ui("部分失败：{0}", [names.join(translate_ui("、"))]);
}

/** A background job as the calls that started it see it. */
export type ToolJob = { id: string; status: string; error?: string };

/** The part as it is shown: a call that ended although its result reports errors is failed (or
 * partly failed), and one whose job then failed or was stopped takes the job's end, with the
 * job's error under its details. Other calls are shown as they are. */
export function shown_tool_part(part: ToolPart, jobs: readonly ToolJob[] = []): ToolPart {
  if (part.status !== "completed") return part;
  if (part.resultProblem) return { ...part, status: part.resultProblem.status };
  const job = part.jobId ? jobs.find((candidate) => candidate.id === part.jobId) : undefined;
  if (job?.status === "cancelled") return { ...part, status: "cancelled" };
  if (job?.status !== "error") return part;
  const error = typeof job.error === "string" ? describe_failure(job.error).message : "";
  return {
    ...part,
    status: "failed",
    detail: [part.detail, error].filter((text) => text !== "").join("\n"),
  };
}

// Own keys only: a plain object would also answer "constructor" and the like.
export const TOOL_LABELS: ReadonlyMap<string, string> = new Map([
  ["upload_generation_reference", "上传生成参考图"],
  ["list_generation_models", "查看生成模型"],
  ["quote_image_generation", "查询生图消耗"],
  ["prepare_media_generation", "选择生成参数"],
  ["generate_video", "生成视频"],
  ["quote_video_generation", "视频报价"],
  ["generate_music", "生成音乐"],
  ["quote_music_generation", "音乐报价"],
  ["generate_image", "生成图片"],
  ["get_generation_job", "查询生成进度"],
  ["list_generation_jobs", "查看生成记录"],
  ["list_skills", "查看可用技能"],
  ["read_skill", "读取技能指导"],
  ["get_animation_template", "读取动画参数"],
  ["get_graphic", "读取动画"],
  ["patch_graphic", "调整动画"],
  ["save_graphic", "保存动画"],
  ["preview_graphic", "预览动画"],
  ["get_animation_scene_schema", "读取自定义动画结构"],
  ["preview_animation_scene", "预览自定义动画"],
  ["create_animation_scene", "创建自定义动画"],
  ["patch_animation_scene", "修改自定义动画"],
  ["doctor", "检查环境"],
  ["list_projects", "列出项目"],
  ["create_project", "创建项目"],
  ["get_project", "读取项目"],
  ["rename_project", "重命名项目"],
  ["delete_project", "删除项目"],
  ["import_assets", "导入素材"],
  ["import_video", "导入视频"],
  ["search_assets", "搜索素材"],
  ["rename_asset", "重命名素材"],
  ["remove_asset", "移除素材"],
  ["set_timeline", "调整时间轴"],
  ["split_clip", "分割片段"],
  ["set_segments", "调整片段"],
  ["undo", "撤销操作"],
  ["inspect_frame", "查看画面"],
  ["prepare_preview", "准备预览"],
  ["get_transcript", "读取文稿"],
  ["search_transcript", "搜索文稿"],
  ["ingest_transcript", "导入文稿"],
  ["transcribe_asset", "语音转写"],
  ["generate_captions", "生成字幕"],
  ["list_animation_templates", "查看动画模板"],
  ["create_graphic", "创建标题画面"],
  ["check_story_plan", "校验剪辑方案"],
  ["apply_story_plan", "应用剪辑方案"],
  ["suggest_silence_cuts", "检测静音片段"],
  ["start_export", "开始导出"],
  ["get_export", "查询导出进度"],
  ["cancel_export", "取消导出"],
  ["capture_cover_frame", "截取封面画面"],
  ["set_cover", "设置封面"],
  ["set_cover_group", "设置封面组"],
  ["export_cover", "导出封面"],
  ["export_cover_group", "导出封面组"],
  ["list_cover_templates", "查看封面模板"],
  ["save_cover_template", "保存我的模板"],
  ["list_stock_providers", "检查在线素材源"],
  ["search_online_assets", "搜索在线素材"],
  ["import_online_asset", "导入在线素材"],
  ["get_asset_acquisition_job", "查询素材下载进度"],
  ["cancel_asset_acquisition_job", "取消素材下载"],
  ["guardian_review", "操作安全审核"],
  ["web_search", "搜索网页"],
  ["websearch", "搜索网页"],
  ["web_fetch", "读取网页"],
  ["webfetch", "读取网页"],
  ["exec_command", "运行命令"],
  ["execute", "运行命令"],
  ["shell", "运行命令"],
  ["bash", "运行命令"],
  ["write_stdin", "继续命令"],
  ["read_file", "读取文件"],
  ["read", "读取文件"],
  ["write_file", "写入文件"],
  ["write", "写入文件"],
  ["apply_patch", "修改文件"],
  ["edit", "修改文件"],
  ["view_image", "查看图片"],
  ["list_dir", "列出目录"],
  ["grep", "搜索内容"],
  ["glob", "查找文件"],
  ["update_plan", "更新计划"],
  ["todowrite", "更新计划"],
  ["task", "委派任务"],
  ["agent", "委派任务"],
  ["exitplanmode", "提交计划"],
  ["enterplanmode", "规划任务"],
  ["askuserquestion", "询问信息"],
  ["notebookedit", "修改笔记本"],
  ["kill_shell", "停止命令"],
  ["killshell", "停止命令"],
  ["taskoutput", "读取任务结果"],
  ["taskstop", "停止任务"],
  ["taskcreate", "创建任务"],
  ["taskupdate", "更新任务"],
  ["tasklist", "查看任务列表"],
  ["taskget", "读取任务"],
]);

export const TOOL_KIND_LABELS: ReadonlyMap<string, string> = new Map([
  ["read", "读取内容"],
  ["edit", "修改内容"],
  ["delete", "删除内容"],
  ["move", "移动内容"],
  ["search", "搜索内容"],
  ["execute", "运行命令"],
  ["think", "分析任务"],
  ["fetch", "获取内容"],
  ["switch_mode", "切换模式"],
  ["other", "执行工具"],
]);

export const SKILL_WORKFLOW_NAMES: ReadonlyMap<string, string> = new Map([
  ["music", "配乐"],
  ["transcription", "转写"],
  ["voice", "配音"],
  ["voice-isolation", "人声增强"],
  ["talking-head-guide", "口播剪辑"],
  ["multicam-sync", "多机位同步"],
  ["widget-forms", "交互表单"],
  ["visual-analysis", "画面分析"],
  ["video-gen", "视频生成"],
  ["create-motion-graphics", "动态图形"],
  ["app-promo-guide", "软件宣传片"],
  ["digital-human", "数字人"],
  ["image-gen", "图像生成"],
  ["image-gen-codex", "图像生成"],
  ["shader-gen", "视频效果"],
  ["video-translation", "视频翻译"],
  ["web-browser", "网页浏览"],
  ["skill-creator", "技能编写"],
  ["product-help", "产品帮助"],
]);

const GENERIC_LABELS = new Set(["运行命令", "读取文件", "搜索内容", "查找文件"]);
const SAFETY_REVIEW = "操作安全审核";

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text_of(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function non_empty(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function base_name(word: string): string {
  return word.slice(Math.max(word.lastIndexOf("/"), word.lastIndexOf("\\")) + 1);
}

// ----- commands -----

/** The command text of a tool's raw input, when it has one. */
export function command_of_input(input: unknown): string | undefined {
  if (typeof input === "string") return input;
  if (!is_record(input)) return undefined;
  const command = input.command !== undefined ? input.command : input.cmd;
  if (typeof command === "string") return command;
  if (Array.isArray(command) && command.every((item) => typeof item === "string"))
    return command.map((item) => JSON.stringify(item)).join(" ");
  return undefined;
}

const OPERATORS = new Set(["&&", "||", ";", "|", "<", ">"]);
const TOKEN = /"((?:[^"\\]|\\.)*)"|'([^']*)'|(&&|\|\||[;|<>])|([^\s;&|<>]+)/g;

/** The words of a command, with the words of an inner `sh -c` command in place of the outer
 * ones. */
export function split_shell_words(command: string, depth = 0): string[] {
  const tokens: string[] = [];
  for (const match of command.trim().matchAll(TOKEN))
    tokens.push(match[1] ?? match[2] ?? match[3] ?? match[4]);
  if (depth < 2) {
    if (tokens.length === 1 && /\s/.test(tokens[0])) return split_shell_words(tokens[0], depth + 1);
    if (tokens.length > 0 && ["sh", "bash", "zsh", "dash"].includes(base_name(tokens[0]))) {
      const flag = tokens.findIndex((token) => /^-[a-z]*c[a-z]*$/.test(token));
      if (flag > 0 && flag + 1 < tokens.length)
        return split_shell_words(tokens[flag + 1], depth + 1);
    }
  }
  return tokens;
}

const MEDIA_KINDS: [string, string[]][] = [
  ["音频", ["mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "aiff"]],
  ["视频", ["mp4", "mov", "mkv", "webm", "avi"]],
  ["图片", ["png", "jpg", "jpeg", "webp", "gif"]],
];

function file_search_label(args: string[]): string {
  const kinds = new Set<string>();
  for (const match of args.join(" ").matchAll(/\*\.([A-Za-z0-9]+)/g)) {
    const extension = match[1].toLowerCase();
    for (const [kind, extensions] of MEDIA_KINDS)
      if (extensions.includes(extension)) kinds.add(kind);
  }
  if (kinds.size === 1) return translate_ui("查找本机{0}", [translate_ui([...kinds][0])]);
  if (kinds.size > 1) return translate_ui("查找本机媒体文件");
  return translate_ui("查找本机文件");
}

function read_command_label(program: string, args: string[]): string {
  if (program === "sed" && args.some((arg) => arg.startsWith("-i")))
    return translate_ui("修改文件");
  const files = args.filter(
    (arg) => !arg.startsWith("-") && (/[/\\]/.test(arg) || /\.[A-Za-z]+$/.test(arg)),
  );
  if (files.length === 1 && base_name(files[0]).toLowerCase() === "skill.md") {
    const parts = files[0].split(/[/\\]/);
    const folder = (parts.length >= 2 ? parts[parts.length - 2] : "")
      .toLowerCase()
      .replace(/[\s_]+/g, "-")
      .replace(/^vantory-/, "");
    const workflow = SKILL_WORKFLOW_NAMES.get(folder);
    return workflow
      ? translate_ui("读取{0}工作流", [translate_ui(workflow)])
      : translate_ui("读取技能说明");
  }
  if (program === "cat" && files.length === 1) {
    const name = base_name(files[0]);
    const chars = [...name];
    return translate_ui("读取 {0}", [chars.length > 28 ? chars.slice(0, 25).join("") + "…" : name]);
  }
  return translate_ui("读取文件");
}

function ffmpeg_label(args: string[]): string {
  const filters: string[] = [];
  args.forEach((arg, index) => {
    if (
      ["-af", "-filter:a", "-filter_complex", "-lavfi", "af"].includes(arg) &&
      index + 1 < args.length
    )
      filters.push(args[index + 1]);
  });
  const has = (word: string) => filters.some((filter) => new RegExp(`\\b${word}\\b`).test(filter));
  if (has("volumedetect") || has("astats")) return translate_ui("检测音频响度");
  if (filters.some((filter) => filter.includes("loudnorm")))
    return translate_ui(args.includes("null") ? "检测音频响度" : "调整音频响度");
  if (filters.some((filter) => filter.includes("amix"))) return translate_ui("混合音轨");
  if (filters.some((filter) => filter.includes("afade"))) return translate_ui("设置音频淡入淡出");
  return translate_ui("处理媒体文件");
}

function curl_label(args: string[]): string {
  if (args.includes("-I") || args.includes("--head")) return translate_ui("检查下载链接");
  const saves = args.some((arg) => ["-o", "-O", "--output", "--remote-name"].includes(arg));
  const sends = args.some((arg) =>
    ["-X", "--request", "-d", "--data", "--upload-file", "-T"].some((prefix) =>
      arg.startsWith(prefix),
    ),
  );
  if (saves && !sends) return translate_ui("下载文件");
  return translate_ui("请求网络资源");
}

/** A short label for a shell command, when one of the known programs runs alone. */
export function summarize_shell_command(command: string): string | undefined {
  if (/[\r\n]/.test(command)) return undefined;
  const words = split_shell_words(command);
  if (words.length === 0 || words.some((word) => OPERATORS.has(word))) return undefined;
  const program = base_name(words[0]);
  const args = words.slice(1);
  switch (program) {
    case "cat":
    case "head":
    case "tail":
    case "sed":
      return read_command_label(program, args);
    case "rg":
    case "find":
    case "ls": {
      const file_search =
        (program === "find" &&
          !args.some((arg) => ["-delete", "-exec", "-execdir"].includes(arg))) ||
        (program === "rg" &&
          (args.includes("--files") || (args[0] === "files" && args.includes("g"))));
      if (file_search) return file_search_label(args);
      if (program === "find") return undefined;
      return translate_ui(program === "ls" ? "查看文件列表" : "搜索文件内容");
    }
    case "grep":
      return translate_ui("搜索文件内容");
    case "ffprobe":
      return translate_ui("检查媒体信息");
    case "ffmpeg":
      return ffmpeg_label(args);
    case "curl":
      return curl_label(args);
    case "python":
    case "python2":
    case "python3":
      return translate_ui("运行 Python 脚本");
    case "node":
      return translate_ui("运行 JavaScript 脚本");
    case "mkdir":
      return translate_ui("创建文件夹");
    case "cp":
      return translate_ui("复制文件");
    case "mv":
      return translate_ui("移动文件");
    case "pwd":
      return translate_ui("查看工作目录");
    default:
      return undefined;
  }
}

// ----- labels -----

/** The Chinese table label of a tool name, after its prefix ("mcp__vantory__", "server.") is
 * dropped. */
export function tool_table_label(name: string): string | undefined {
  const trimmed = name.trim();
  const dot = trimmed.lastIndexOf(".");
  const double = trimmed.lastIndexOf("__");
  const cut = Math.max(dot < 0 ? 0 : dot + 1, double < 0 ? 0 : double + 2);
  const key = trimmed
    .slice(cut)
    .toLowerCase()
    .replace(/[\s-]+/g, "_");
  return TOOL_LABELS.get(key);
}

const COMMAND_WORDS =
  "cat|ls|rg|grep|find|sed|awk|head|tail|cd|mkdir|cp|mv|rm|python|python3|node|npm|npx|ffmpeg|ffprobe|git|curl|tar|unzip|sh|zsh|bash";
const COMMAND_TITLE = new RegExp(
  `^[\\s"'\`]*\\$?\\s*(?:(?:/|[A-Za-z]:[\\\\/])[^\\s]*[\\\\/])?(?:${COMMAND_WORDS})(?![\\w-])`,
);
const HAN = /[\u3400-\u9fff]/;

/** The label shown for a call; never empty. */
export function tool_call_label(
  title: string | undefined,
  name: string | undefined,
  kind: string | undefined,
  command: string | undefined,
): string {
  const table =
    (name ? tool_table_label(name) : undefined) ?? (title ? tool_table_label(title) : undefined);
  if (table && !GENERIC_LABELS.has(table)) return translate_ui(table);
  const source = command ?? title;
  const summary = source ? summarize_shell_command(source) : undefined;
  if (summary) return summary;
  if (table) return translate_ui(table);
  const shown = title ?? "";
  if (/^web[\s_-]?search:/i.test(shown)) return translate_ui("搜索网页");
  if (/^guardian[\s_-]review:/i.test(shown)) return translate_ui(SAFETY_REVIEW);
  if (COMMAND_TITLE.test(shown)) return translate_ui("运行命令");
  // The core's own titles (its tools-ready row among them) are catalog messages with values.
  if (HAN.test(shown)) return translate_message(shown);
  const kind_label = kind ? TOOL_KIND_LABELS.get(kind) : undefined;
  if (kind_label) return translate_ui(kind_label);
  return translate_ui("执行工具");
}

export function tool_item_label(part: ToolPart): string {
  return tool_call_label(part.title, part.name, part.toolKind, part.command);
}

/** The lines shown when a tool row is opened. */
export function tool_call_details(part: ToolPart): string {
  const label = tool_item_label(part);
  const lines: string[] = [];
  if (part.name) lines.push(translate_ui("原始工具：{0}", [part.name]));
  const title = part.title ? translate_message(part.title) : "";
  if (title && title !== label && part.title !== part.name)
    lines.push(translate_ui("原始标题：{0}", [title]));
  if (part.command && part.command !== part.title && part.command !== part.title?.slice(1, -1))
    lines.push(translate_ui("原始命令：{0}", [part.command]));
  if (part.detail) lines.push(part.detail);
  return lines.join("\n");
}

// ----- events -----

const DETAIL_LIMIT = 800;

/** The detail text of an event's `content`. */
export function tool_content_text(content: unknown): string {
  if (content === undefined || content === null) return "";
  const items = Array.isArray(content) ? content : [content];
  const texts = items.map((item): string => {
    if (typeof item === "string") return item;
    if (!is_record(item)) return "";
    if (item.type === "text") return text_of(item.text) ?? "";
    if (item.type === "content" && is_record(item.content)) return text_of(item.content.text) ?? "";
    if (item.type === "diff" && typeof item.path === "string")
      return translate_ui("修改 {0}", [item.path]);
    if (item.type === "resource" && is_record(item.resource))
      return text_of(item.resource.uri) ?? "";
    return "";
  });
  const joined = texts
    .filter((text) => text !== "")
    .join("\n")
    .trim();
  return joined.length > DETAIL_LIMIT ? joined.slice(0, DETAIL_LIMIT) + "…" : joined;
}

const MEDIA_FORM_UI = "vantory.media-generation.v1";
const MEDIA_TEXT_LIMIT = 24000;
const MEDIA_PROMPT_LIMIT = 12000;

/** The generation card that a completed `prepare_media_generation` call asks for. */
export function media_generation_form(event: Record<string, unknown>): MediaForm | undefined {
  const tool = is_record(event.tool) ? event.tool : {};
  const name = text_of(tool.toolName) ?? "";
  if (!name.endsWith("prepare_media_generation") || event.toolStatus !== "completed")
    return undefined;
  const content = event.content ?? tool.content;
  const items = Array.isArray(content) ? content : content === undefined ? [] : [content];
  for (const item of items) {
    const text =
      typeof item === "string"
        ? item
        : is_record(item)
          ? item.type === "content" && is_record(item.content)
            ? item.content.text
            : item.text
          : undefined;
    if (typeof text !== "string" || text.length > MEDIA_TEXT_LIMIT) continue;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      continue;
    }
    const value = is_record(parsed) && parsed.result !== undefined ? parsed.result : parsed;
    if (
      is_record(value) &&
      value.ui === MEDIA_FORM_UI &&
      typeof value.projectId === "string" &&
      (value.mediaType === "image" || value.mediaType === "video" || value.mediaType === "music") &&
      typeof value.prompt === "string" &&
      value.prompt.length <= MEDIA_PROMPT_LIMIT
    )
      return {
        ui: value.ui,
        projectId: value.projectId,
        mediaType: value.mediaType,
        prompt: value.prompt,
      };
  }
  return undefined;
}

// A result larger than this is not read for errors (a search of every library is far smaller).
const RESULT_TEXT_LIMIT = 4_000_000;

function parsed_json(text: unknown): unknown {
  if (typeof text !== "string" || text.length > RESULT_TEXT_LIMIT) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function first_json_text(items: unknown): unknown {
  if (!Array.isArray(items)) return undefined;
  for (const item of items) {
    const text = is_record(item)
      ? item.type === "content" && is_record(item.content)
        ? item.content.text
        : item.text
      : item;
    const value = parsed_json(text);
    if (value !== undefined) return value;
  }
  return undefined;
}

/** The JSON value a call answered with, as the agents report it: the MCP result's structured
 * content, else its first text that is JSON, else the first JSON text of the event's content. */
export function tool_result_value(event: Record<string, unknown>): unknown {
  const tool = is_record(event.tool) ? event.tool : {};
  const raw = event.rawOutput ?? tool.rawOutput;
  if (is_record(raw)) {
    if (is_record(raw.structuredContent) && raw.structuredContent.result !== undefined)
      return raw.structuredContent.result;
    const from_content = first_json_text(raw.content);
    if (from_content !== undefined) return from_content;
  } else if (typeof raw === "string") {
    const value = parsed_json(raw);
    if (value !== undefined) return value;
  }
  const content = event.content ?? tool.content;
  return first_json_text(Array.isArray(content) ? content : [content]);
}

/** The errors a result reports although the call ended: a job or generation record that failed,
 * or libraries of a search that answered with errors (failed when none answered, else partly
 * failed, naming the ones that did not). */
export function result_problem(value: unknown): ResultProblem | undefined {
  if (!is_record(value)) return undefined;
  if (value.status === "error" || value.status === "failed")
    return { status: "failed", sources: [] };
  if (!Array.isArray(value.providers)) return undefined;
  const statuses = value.providers.filter(is_record);
  const failed = statuses
    .filter((entry) => entry.status === "error")
    .map((entry) => (typeof entry.provider === "string" ? entry.provider : "?"));
  if (failed.length === 0) return undefined;
  const answered = statuses.some((entry) => entry.status === "ok");
  return answered ? { status: "partial", sources: failed } : { status: "failed", sources: [] };
}

/** The tool part of an event with `toolCallId`, merged over the part seen before. */
export function merge_tool_event(
  event: Record<string, unknown>,
  previous: ToolPart | undefined,
  detail: string,
): ToolPart {
  const tool = is_record(event.tool) ? event.tool : {};
  const message_title = non_empty(text_of(event.message)?.replace(/ · [^·]*$/, ""));
  const name = non_empty(tool.toolName) ?? non_empty(tool.name) ?? previous?.name;
  const toolKind = non_empty(tool.kind) ?? previous?.toolKind;
  const command =
    command_of_input(tool.rawInput) ?? command_of_input(event.rawInput) ?? previous?.command;
  const part: ToolPart = {
    kind: "tool",
    id: String(event.toolCallId),
    title:
      non_empty(event.toolTitle) ??
      non_empty(tool.title) ??
      previous?.title ??
      message_title ??
      "执行工具",
    status: non_empty(event.toolStatus) ?? previous?.status ?? "in_progress",
    detail: detail || previous?.detail || "",
  };
  if (name !== undefined) part.name = name;
  if (toolKind !== undefined) part.toolKind = toolKind;
  if (command !== undefined) part.command = command;
  const filled_name = name ?? non_empty(event.toolTitle);
  const form =
    media_generation_form({
      ...event,
      tool: { ...tool, toolName: non_empty(tool.toolName) ?? filled_name },
    }) ?? previous?.mediaForm;
  if (form) part.mediaForm = form;
  const result = tool_result_value(event);
  const problem = result === undefined ? previous?.resultProblem : result_problem(result);
  if (problem) part.resultProblem = problem;
  const job_id = non_empty(tool.jobId) ?? previous?.jobId;
  if (job_id) part.jobId = job_id;
  return part;
}

// ----- groups -----

export type ExecutionSummary = {
  label: string;
  fullLabel: string;
  active: ToolPart | undefined;
  failed: number;
  unfinished: number;
  status: string;
};

/** The summary line of consecutive tool parts. */
export function execution_summary(parts: readonly ToolPart[]): ExecutionSummary {
  const active = parts.find((part) => part.status === "in_progress" || part.status === "pending");
  const failed = parts.filter(
    (part) => part.status === "failed" || part.status === "partial",
  ).length;
  const unfinished = parts.filter((part) =>
    ["cancelled", "interrupted", "ended"].includes(part.status),
  ).length;
  let status: string;
  if (active) status = active.status;
  else if (failed > 0) status = "failed";
  else if (unfinished > 0)
    status = parts.some((part) => part.status === "interrupted")
      ? "interrupted"
      : parts.some((part) => part.status === "cancelled")
        ? "cancelled"
        : "ended";
  else if (parts.length > 0 && parts.every((part) => part.status === "completed"))
    status = "completed";
  else status = "ended";

  const labels = [...new Set(parts.map(tool_item_label))];
  const review = translate_ui(SAFETY_REVIEW);
  const without_review = labels.filter((label) => label !== review);
  const visible = without_review.length > 0 ? without_review : labels;
  let shown = visible.slice(0, 3);
  const active_label = active ? tool_item_label(active) : undefined;
  if (active_label && visible.includes(active_label) && !shown.includes(active_label))
    shown = [...visible.slice(0, 2), active_label];
  const separator = translate_ui("、");
  let label = shown.join(separator);
  if (shown.length < visible.length) label += translate_ui("等 {0} 项操作", [visible.length]);
  if (label === "") label = translate_ui("执行记录");
  const fullLabel = labels.length > 0 ? labels.join(separator) : translate_ui("执行记录");
  return { label, fullLabel, active, failed, unfinished, status };
}

// ----- permission options -----

const OPTION_TEXTS = ["允许本次", "本会话允许", "始终允许", "拒绝", "始终拒绝", "取消"];
const ENGLISH_OPTIONS: [RegExp, string][] = [
  [/^(approve|allow)(\s+(once|this time|this operation))?$/i, "允许本次"],
  [/^(approve|allow)(\s+for)?(\s+(this|the))?\s+session$/i, "本会话允许"],
  [/^(always\s+(approve|allow)|(approve|allow)\s+always)$/i, "始终允许"],
  [/^(reject|deny)(\s+(once|this time|this operation))?$/i, "拒绝"],
  [/^(always\s+(reject|deny)|(reject|deny)\s+always)$/i, "始终拒绝"],
  [/^(cancel|cancelled)$/i, "取消"],
];
const KIND_OPTIONS: Record<string, string> = {
  allow_once: "允许本次",
  allow_always: "始终允许",
  reject_once: "拒绝",
  reject_always: "始终拒绝",
};

/** The button text of a permission option. */
export function permission_option_label(option: { name?: unknown; kind?: unknown }): string {
  const name = typeof option.name === "string" ? option.name.trim() : "";
  if (OPTION_TEXTS.includes(name)) return translate_ui(name);
  for (const [pattern, text] of ENGLISH_OPTIONS) if (pattern.test(name)) return translate_ui(text);
  if (name !== "") return name;
  const by_kind = typeof option.kind === "string" ? KIND_OPTIONS[option.kind] : undefined;
  return translate_ui(by_kind ?? "选择此项");
}
