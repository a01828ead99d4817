import { afterEach, describe, expect, test } from "vitest";

import { set_language } from "../i18n/language";
import {
  TOOL_LABELS,
  command_of_input,
  execution_summary,
  merge_tool_event,
  permission_option_label,
  shown_tool_part,
  split_shell_words,
  summarize_shell_command,
  tool_call_details,
  tool_call_label,
  tool_content_text,
  tool_part_status_label,
  tool_table_label,
  type ToolPart,
} from "./tool_presentation";

afterEach(() => set_language("zh"));
set_language("zh");

const LOUDNORM = "ffmpeg -i in.wav -af loudnorm=I=-16:TP=-1.5 out.wav";

describe("tool table", () => {
  test("has the hundred tools, each a short label", () => {
    expect(TOOL_LABELS.size).toBe(100);
    for (const [key, label] of TOOL_LABELS) {
      expect(key).toMatch(/^[a-z_]+$/);
      expect(label).toMatch(/[\u3400-\u9fff]/);
    }
  });

  test.each([
    ["mcp__vantory__set_timeline", "调整时间轴"],
    ["vantory.set_timeline", "调整时间轴"],
    ["  Set-Timeline ", "调整时间轴"],
    ["Read File", "读取文件"],
    ["suggest_silence_cuts", "检测静音片段"],
    ["toString", undefined],
    ["constructor", undefined],
    ["no_such_tool", undefined],
  ])("%j → %j", (name, label) => {
    expect(tool_table_label(name)).toBe(label);
  });
});

describe("shell words and commands", () => {
  test.each([
    ['ls -la "/my folder"', ["ls", "-la", "/my folder"]],
    ["cat a.txt | head", ["cat", "a.txt", "|", "head"]],
    ["bash -lc 'ffmpeg -i a.wav b.wav'", ["ffmpeg", "-i", "a.wav", "b.wav"]],
    ['"ls -la"', ["ls", "-la"]],
    ["/bin/sh -c 'sh -c \"pwd\"'", ["pwd"]],
    ["a&&b", ["a", "&&", "b"]],
  ])("split %j", (command, words) => {
    expect(split_shell_words(command)).toEqual(words);
  });

  test.each([
    [{ command: ["bash", "-c", LOUDNORM] }, `"bash" "-c" ${JSON.stringify(LOUDNORM)}`],
    [{ cmd: "ls" }, "ls"],
    ["pwd", "pwd"],
    [{ command: 3 }, undefined],
    [{ command: ["ls", 1] }, undefined],
    [null, undefined],
  ])("command of %j", (input, command) => {
    expect(command_of_input(input)).toBe(command);
  });

  test.each([
    [LOUDNORM, "调整音频响度"],
    ["ffmpeg -i in.wav -af loudnorm=print_format=json -f null -", "检测音频响度"],
    ["ffmpeg -i in.wav -af volumedetect -f null /dev/null", "检测音频响度"],
    ["ffmpeg -i a.wav -i b.wav -filter_complex amix=inputs=2 out.wav", "混合音轨"],
    ["ffmpeg -i a.wav -af afade=t=out:st=5:d=1 out.wav", "设置音频淡入淡出"],
    ["ffmpeg -i a.mp4 out.mp4", "处理媒体文件"],
    ["cat /skills/vantory-music/SKILL.md", "读取配乐工作流"],
    ['cat "/skills/Talking_Head Guide/skill.md"', "读取口播剪辑工作流"],
    ["head -n 40 ~/skills/video-gen/SKILL.md", "读取视频生成工作流"],
    ["cat /skills/unknown-skill/SKILL.md", "读取技能说明"],
    ["cat notes/a-very-long-file-name-for-testing-cuts.txt", "读取 a-very-long-file-name-for…"],
    ["cat notes/short.txt", "读取 short.txt"],
    ["sed -i s/a/b/ x.txt", "修改文件"],
    ["tail -f log", "读取文件"],
    ["find . -name '*.mp4' -o -name '*.MOV'", "查找本机视频"],
    ["find ~ -name '*.mp3' -o -name '*.png'", "查找本机媒体文件"],
    ["rg --files -g '*.txt'", "查找本机文件"],
    ["find . -name '*.tmp' -delete", undefined],
    ["ls -la", "查看文件列表"],
    ["rg needle src", "搜索文件内容"],
    ["grep -r x .", "搜索文件内容"],
    ["ffprobe -v quiet a.mp4", "检查媒体信息"],
    ["curl -I https://example.test/a", "检查下载链接"],
    ["curl -o a.mp3 https://example.test/a", "下载文件"],
    ["curl -o out.json -X POST https://example.test/a", "请求网络资源"],
    ["python3 script.py", "运行 Python 脚本"],
    ["node build.mjs", "运行 JavaScript 脚本"],
    ["mkdir -p out", "创建文件夹"],
    ["pwd", "查看工作目录"],
    ["cat a.txt | head", undefined],
    ["ls\nrm x", undefined],
    ["git status", undefined],
  ])("summary of %j is %j", (command, label) => {
    expect(summarize_shell_command(command)).toBe(label);
  });
});

describe("call labels", () => {
  test.each([
    // An own tool's label wins over everything else.
    [{ title: "whatever", name: "mcp__vantory__set_timeline" }, "调整时间轴"],
    // A generic table label gives way to the command's summary.
    [
      { title: "Run", name: "bash", command: `"bash" "-c" ${JSON.stringify(LOUDNORM)}` },
      "调整音频响度",
    ],
    [{ title: "cat a.txt | head -5", name: "exec_command" }, "运行命令"],
    [{ title: "web_search: cats" }, "搜索网页"],
    [{ title: "Guardian Review: rm -rf" }, "操作安全审核"],
    [{ title: "$ /usr/bin/git status" }, "运行命令"],
    [{ title: "整理时间轴" }, "整理时间轴"],
    [{ title: "Something", kind: "fetch" }, "获取内容"],
    [{ title: "Something" }, "执行工具"],
  ] as [{ title: string; name?: string; kind?: string; command?: string }, string][])(
    "%j → %j",
    (call, label) => {
      expect(tool_call_label(call.title, call.name, call.kind, call.command)).toBe(label);
    },
  );
  test("English labels come from the catalog; labels without an entry stay Chinese", () => {
    set_language("en");
    expect(tool_call_label(undefined, "set_timeline", undefined, undefined)).toBe(
      "Update timeline",
    );
    expect(tool_call_label(undefined, "save_cover_template", undefined, undefined)).toBe(
      "保存我的模板",
    );
    expect(summarize_shell_command("cat /skills/music/SKILL.md")).toBe("Read Soundtrack workflow");
  });

  test("details name the original tool, title and command once each", () => {
    const part: ToolPart = {
      kind: "tool",
      id: "t",
      title: "`ls -la`",
      name: "exec_command",
      command: "ls -la",
      status: "completed",
      detail: "total 0",
    };
    // The command is the title without its quotes, so it is not repeated.
    expect(tool_call_details(part)).toBe("原始工具：exec_command\n原始标题：`ls -la`\ntotal 0");
    expect(tool_call_details({ ...part, command: "ls -l" })).toBe(
      "原始工具：exec_command\n原始标题：`ls -la`\n原始命令：ls -l\ntotal 0",
    );
  });
});

describe("the core's tools-ready row", () => {
  const ready = merge_tool_event(
    {
      toolCallId: "vantory-tools-ready",
      toolStatus: "completed",
      toolTitle: "已连接当前项目 · 64 个剪辑工具",
      tool: { title: "已连接当前项目 · 64 个剪辑工具", toolName: null },
    },
    undefined,
    "",
  );

  test.each([
    ["zh", "已连接当前项目 · 64 个剪辑工具", ""],
    ["en", "Connected to the current project · 64 editing tools", ""],
  ] as const)(
    "in %s its label, summary and details carry the count",
    (language, label, details) => {
      set_language(language);
      expect(tool_call_label(ready.title, ready.name, ready.toolKind, ready.command)).toBe(label);
      const summary = execution_summary([ready, tool("a", "get_project")]);
      expect(summary.label.startsWith(label)).toBe(true);
      expect(summary.fullLabel.startsWith(label)).toBe(true);
      // The title says what the label says: the details do not repeat it in Chinese.
      expect(tool_call_details(ready)).toBe(details);
    },
  );
});

describe("results that report errors", () => {
  const search = (statuses: [string, string][]) =>
    JSON.stringify({
      results: [],
      providers: statuses.map(([provider, status]) =>
        status === "ok"
          ? { provider, status, count: 0, nextPage: null }
          : { provider, status, error: "资源平台返回 HTTP 503" },
      ),
      query: "sea",
      kind: "image",
      page: 1,
    });
  const text_content = (text: string) => [{ type: "content", content: { type: "text", text } }];
  const answered = (result: Record<string, unknown>, status = "completed") =>
    merge_tool_event(
      {
        toolCallId: "r",
        toolStatus: status,
        tool: { toolName: "search_online_assets" },
        ...result,
      },
      undefined,
      "",
    );

  test.each([
    [
      "every library failed",
      {
        content: text_content(
          search([
            ["pexels", "error"],
            ["pixabay", "error"],
          ]),
        ),
      },
      "failed",
      "失败",
      "Failed",
    ],
    [
      "some libraries failed",
      {
        content: text_content(
          search([
            ["openverse", "ok"],
            ["pexels", "error"],
            ["unsplash", "error"],
          ]),
        ),
      },
      "partial",
      "部分失败：Pexels、Unsplash",
      "Partly failed: Pexels, Unsplash",
    ],
    [
      "every library answered",
      {
        content: text_content(
          search([
            ["pexels", "ok"],
            ["pixabay", "ok"],
          ]),
        ),
      },
      "completed",
      "已完成",
      "Completed",
    ],
    [
      "a failed download job, in the MCP result's structured content",
      {
        rawOutput: {
          structuredContent: { result: { id: "j", kind: "asset-download", status: "error" } },
        },
      },
      "failed",
      "失败",
      "Failed",
    ],
    [
      "a failed generation, in the MCP result's text",
      {
        rawOutput: {
          content: [{ type: "text", text: JSON.stringify({ id: "g", status: "failed" }) }],
        },
      },
      "failed",
      "失败",
      "Failed",
    ],
    [
      "a job still running",
      { content: text_content(JSON.stringify({ id: "j", kind: "export", status: "running" })) },
      "completed",
      "已完成",
      "Completed",
    ],
    [
      "a result that is no JSON",
      { content: text_content("done") },
      "completed",
      "已完成",
      "Completed",
    ],
  ])("%s", (_, result, status, chinese, english) => {
    const shown = shown_tool_part(answered(result));
    expect(shown.status).toBe(status);
    expect(tool_part_status_label(shown)).toBe(chinese);
    set_language("en");
    expect(tool_part_status_label(shown)).toBe(english);
  });

  test("the problem stays with the call through later events; a call that failed stays failed", () => {
    const first = answered({
      content: text_content(
        search([
          ["pexels", "ok"],
          ["pixabay", "error"],
        ]),
      ),
    });
    const later = merge_tool_event({ toolCallId: "r", toolStatus: "completed" }, first, "");
    expect(shown_tool_part(later).status).toBe("partial");
    const refused = answered({ content: text_content(search([["pexels", "error"]])) }, "failed");
    expect(shown_tool_part(refused).status).toBe("failed");
  });

  test("a partly failed call counts as failed in its group", () => {
    const partial = shown_tool_part(
      answered({
        content: text_content(
          search([
            ["pexels", "ok"],
            ["pixabay", "error"],
          ]),
        ),
      }),
    );
    const summary = execution_summary([tool("a", "get_project"), partial]);
    expect(summary.status).toBe("failed");
    expect(summary.failed).toBe(1);
  });
});

describe("calls that started a job", () => {
  const started = merge_tool_event(
    {
      toolCallId: "i",
      toolStatus: "completed",
      tool: { toolName: "import_online_asset", jobId: "job-1" },
    },
    undefined,
    "",
  );
  const job = (status: string, error?: string) => [{ id: "job-1", status, error }];

  test.each([
    ["running", job("running"), "completed", ""],
    ["done", job("done"), "completed", ""],
    ["not listed", [], "completed", ""],
    ["cancelled", job("cancelled"), "cancelled", ""],
    [
      "failed with a message the page knows as a bad answer",
      job("error", "资源平台返回 HTTP 404"),
      "failed",
      "网络服务返回了无法使用的回复，请稍后重试。",
    ],
    ["failed without a message", job("error"), "failed", ""],
  ])("whose job is %s", (_, jobs, status, detail) => {
    const shown = shown_tool_part(started, jobs);
    expect(shown.status).toBe(status);
    expect(shown.detail).toBe(detail);
  });

  test("keeps its job through later events, and a call that did not end is left as it is", () => {
    const later = merge_tool_event({ toolCallId: "i", toolStatus: "completed" }, started, "");
    expect(later.jobId).toBe("job-1");
    const running = { ...started, status: "in_progress" };
    expect(shown_tool_part(running, job("error", "x")).status).toBe("in_progress");
  });
});

describe("events into tool parts", () => {
  test("content gives the detail text, cut at 800 characters", () => {
    expect(
      tool_content_text([
        "plain",
        { type: "text", text: "text" },
        { type: "content", content: { type: "text", text: "inner" } },
        { type: "diff", path: "/a/b.txt" },
        { type: "resource", resource: { uri: "file:///x" } },
        { type: "image", data: "…" },
      ]),
    ).toBe("plain\ntext\ninner\n修改 /a/b.txt\nfile:///x");
    expect(tool_content_text({ type: "text", text: "one" })).toBe("one");
    expect(tool_content_text("x".repeat(900))).toBe("x".repeat(800) + "…");
  });

  test("a later event keeps what the earlier one said and adds the rest", () => {
    const first = merge_tool_event(
      {
        toolCallId: "c1",
        message: "Run · pending",
        tool: { toolName: "exec_command", kind: "execute", rawInput: { command: "ls" } },
      },
      undefined,
      "",
    );
    expect(first).toEqual({
      kind: "tool",
      id: "c1",
      title: "Run",
      name: "exec_command",
      toolKind: "execute",
      command: "ls",
      status: "in_progress",
      detail: "",
    });
    const second = merge_tool_event({ toolCallId: "c1", toolStatus: "completed" }, first, "a\nb");
    expect(second).toMatchObject({
      title: "Run",
      command: "ls",
      status: "completed",
      detail: "a\nb",
    });
    expect(merge_tool_event({ toolCallId: "c2" }, undefined, "").title).toBe("执行工具");
  });

  const media = (extra: Record<string, unknown>) =>
    JSON.stringify({
      ui: "vantory.media-generation.v1",
      projectId: "p1",
      mediaType: "image",
      prompt: "a cat",
      ...extra,
    });

  test.each([
    ["a completed call with the card request", "completed", media({}), true],
    [
      "the request inside result",
      "completed",
      JSON.stringify({ result: JSON.parse(media({})) }),
      true,
    ],
    ["a call still running", "in_progress", media({}), false],
    ["another media type", "completed", media({ mediaType: "speech" }), false],
    ["a prompt over 12000 characters", "completed", media({ prompt: "x".repeat(12001) }), false],
    ["text that is not JSON", "completed", "not json", false],
  ])("generation card: %s", (_, status, text, found) => {
    const part = merge_tool_event(
      {
        toolCallId: "g",
        toolStatus: status,
        toolTitle: "mcp__vantory__prepare_media_generation",
        content: [{ type: "content", content: { type: "text", text } }],
        tool: {},
      },
      undefined,
      "",
    );
    expect(part.mediaForm !== undefined).toBe(found);
  });
});

const tool = (id: string, name: string, status = "completed"): ToolPart => ({
  kind: "tool",
  id,
  title: name,
  name,
  status,
  detail: "",
});

describe("group summary", () => {
  const five = ["get_project", "set_timeline", "undo", "start_export", "get_export"];

  test.each([
    [
      "five completed calls",
      five.map((name, i) => tool(`${i}`, name)),
      "读取项目、调整时间轴、撤销操作等 5 项操作",
      "completed",
    ],
    [
      "the running call fifth is shown third",
      five.map((name, i) => tool(`${i}`, name, i === 4 ? "in_progress" : "completed")),
      "读取项目、调整时间轴、查询导出进度等 5 项操作",
      "in_progress",
    ],
    [
      "the safety review is left out beside others",
      [tool("a", "guardian_review"), tool("b", "undo", "failed")],
      "撤销操作",
      "failed",
    ],
    [
      "a lone safety review is still shown",
      [tool("a", "guardian_review")],
      "操作安全审核",
      "completed",
    ],
    [
      "interrupted wins over cancelled",
      [tool("a", "undo", "cancelled"), tool("b", "get_project", "interrupted")],
      "撤销操作、读取项目",
      "interrupted",
    ],
    ["no parts", [], "执行记录", "ended"],
  ])("%s", (_, parts, label, status) => {
    const summary = execution_summary(parts);
    expect(summary.label).toBe(label);
    expect(summary.status).toBe(status);
  });

  test("the full label lists every distinct label; English joins with commas", () => {
    set_language("en");
    const summary = execution_summary(five.map((name, i) => tool(`${i}`, name)));
    expect(summary.label).toBe("Read project, Update timeline, Undo and more (5 operations)");
    expect(summary.fullLabel.split(", ")).toHaveLength(5);
  });
});

describe("permission options", () => {
  test.each([
    [{ name: "Allow for this session" }, "本会话允许"],
    [{ name: "approve session" }, "本会话允许"],
    [{ name: "ALLOW ONCE" }, "允许本次"],
    [{ name: "allow this operation" }, "允许本次"],
    [{ name: "Always Allow" }, "始终允许"],
    [{ name: "deny always" }, "始终拒绝"],
    [{ name: "Reject" }, "拒绝"],
    [{ name: "cancelled" }, "取消"],
    [{ name: " 始终允许 " }, "始终允许"],
    [{ name: "Yes, and don't ask again" }, "Yes, and don't ask again"],
    [{ name: "", kind: "reject_always" }, "始终拒绝"],
    [{ name: "  ", kind: "allow_once" }, "允许本次"],
    [{ kind: "something" }, "选择此项"],
  ])("%j → %j", (option, label) => {
    expect(permission_option_label(option)).toBe(label);
  });
});
