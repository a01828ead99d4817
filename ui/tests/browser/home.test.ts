// The application frame and the project list as a user meets them in the built page: projects
// listed, searched, created, renamed and deleted; refreshes that race actions; one busy action at
// a time; dropped files; notices.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  calls_of,
  emit,
  load_page,
  open_browser_page,
  release,
  type Scenario,
} from "./fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ALPHA = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a01";
const BETA = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a02";

/** A project document as the core lists it; `assets` decides the card's cover. */
function project(id: string, name: string, revision: number, assets: unknown[] = []) {
  return {
    id,
    name,
    revision,
    renderRevision: revision,
    updatedAt: "2026-03-14T09:00:00Z",
    assets,
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [
        { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
        { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
      ],
      clips: [],
    },
    history: [],
  };
}

const VIDEO = { id: "vid", kind: "video", name: "talk.mp4", path: "/m/talk.mp4", duration: 4 };
const SONG = { id: "aud", kind: "audio", name: "song.mp3", path: "/m/song.mp3", duration: 9 };

const TWO_PROJECTS = [
  project(ALPHA, "Alpha 访谈", 3, [VIDEO, SONG]),
  project(BETA, "Beta 音乐", 5, [SONG]),
];

function with_projects(projects: unknown[], extra: Scenario = {}): Scenario {
  return {
    ...extra,
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects } },
      refresh: { value: { projects, jobs: [] } },
      prepareAssetPreview: { value: null },
      ...extra.replies,
    },
  };
}

const home = () => page.getByRole("region", { name: "项目列表" });
const project_button = () => page.locator("button.project-navigation");
const card_names = () =>
  home().locator(".project-card .project-name > span:first-child").allInnerTexts();
const toast = () => page.locator(".toast");

async function open_list() {
  await project_button().click();
  await home().waitFor();
}

describe("project list", () => {
  test("without projects the list cannot be closed and holds only the new-project card", async () => {
    await load_page(page);
    await home().waitFor();
    expect(await home().getByRole("button", { name: "返回剪辑 (Esc)" }).count()).toBe(0);
    await page.keyboard.press("Escape");
    expect(await home().isVisible()).toBe(true);
    expect(await home().locator(".project-card").count()).toBe(1);
    expect(await home().innerText()).toContain("导入素材开始剪辑");
    expect(await project_button().innerText()).toContain("选择项目");
    // The search field has the keyboard focus.
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe(
      "搜索项目",
    );
  });

  test("lists two projects with their covers and opens the newest; searching filters by name", async () => {
    await load_page(page, with_projects(TWO_PROJECTS));
    await expect.poll(() => project_button().innerText()).toContain("Alpha 访谈");
    expect(await home().count()).toBe(0);
    await open_list();
    expect(await card_names()).toEqual(["Alpha 访谈", "Beta 音乐"]);
    const alpha = home().locator(`[data-project-id="${ALPHA}"]`);
    expect(await alpha.innerText()).toContain("当前");
    expect(await alpha.innerText()).toContain("2 份素材 ·");
    expect(await alpha.locator("img.project-thumbnail").getAttribute("src")).toBe(
      `http://127.0.0.1:45123/${ALPHA}/thumbnail/vid`,
    );
    const beta = home().locator(`[data-project-id="${BETA}"]`);
    expect(await beta.locator('[data-icon="audio"]').count()).toBe(1);
    expect(await beta.innerText()).not.toContain("当前");

    await home().getByLabel("搜索项目").fill("BETA");
    await expect.poll(card_names).toEqual(["Beta 音乐"]);
    await home().getByLabel("搜索项目").fill("gamma");
    await expect.poll(card_names).toEqual([]);
    expect(await home().innerText()).toContain("没有匹配的项目");
    expect(await home().getByRole("button", { name: "新建项目" }).count()).toBe(1);

    await home().getByLabel("搜索项目").fill("");
    await home().getByRole("button", { name: "打开项目 Beta 音乐" }).click();
    await expect.poll(() => home().count()).toBe(0);
    expect(await project_button().innerText()).toContain("Beta 音乐");
    // Escape closes the list again once a project is open.
    await open_list();
    await page.keyboard.press("Escape");
    await expect.poll(() => home().count()).toBe(0);
  });

  test("creates a project with the typed name and opens it", async () => {
    const created = project(BETA, "第一期", 1);
    await load_page(page, { replies: { createProject: { value: created } } });
    await home().getByRole("button", { name: "新建项目" }).click();
    const form = page.getByRole("dialog", { name: "项目操作" });
    const name = form.getByLabel("项目名称");
    expect(await name.inputValue()).toBe("未命名项目");
    await name.fill("   ");
    expect(await form.getByRole("button", { name: "保存项目" }).isDisabled()).toBe(true);
    await name.fill("第一期");
    await name.press("Enter");
    await expect.poll(() => project_button().innerText()).toContain("第一期");
    expect(await calls_of(page, "createProject")).toEqual([{ name: "第一期", uiLocale: "zh" }]);
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  test("renames with the newest revision and keeps the new name while older refreshes arrive", async () => {
    const renamed = { ...project(ALPHA, "Alpha 终版", 4, [VIDEO, SONG]) };
    // The core's list still carries revision 3 on every poll: an older state than the rename's.
    await load_page(
      page,
      with_projects(TWO_PROJECTS, { replies: { renameProject: { value: renamed } } }),
    );
    await open_list();
    await home().getByRole("button", { name: "重命名项目 Alpha 访谈" }).click();
    const form = page.getByRole("dialog", { name: "项目操作" });
    expect(await form.getByLabel("项目名称").inputValue()).toBe("Alpha 访谈");
    await form.getByLabel("项目名称").fill("Alpha 终版");
    await form.getByRole("button", { name: "保存项目" }).click();
    await expect.poll(card_names).toContain("Alpha 终版");
    expect(await calls_of(page, "renameProject")).toEqual([
      { id: ALPHA, revision: 3, name: "Alpha 终版", uiLocale: "zh" },
    ]);
    // Several polls later the list still shows revision 4's name.
    const polls = (await calls_of(page, "refresh")).length;
    await expect
      .poll(async () => (await calls_of(page, "refresh")).length, { timeout: 60_000 })
      .toBeGreaterThan(polls + 2);
    expect(await card_names()).toEqual(["Alpha 终版", "Beta 音乐"]);
    expect(await project_button().innerText()).toContain("Alpha 终版");
  });

  test("a failed rename keeps the form open with the core's message", async () => {
    await load_page(
      page,
      with_projects(TWO_PROJECTS, {
        storage: { "vantory.locale": "en" },
        replies: {
          renameProject: {
            error:
              "Error invoking remote method 'native_call': Error: 项目已被其他操作更新，请刷新后重试",
          },
        },
      }),
    );
    await project_button().click();
    await page.getByRole("button", { name: "Rename project Beta 音乐" }).click();
    const form = page.getByRole("dialog", { name: "Project actions" });
    await form.getByRole("button", { name: "Save project" }).click();
    await expect
      .poll(() => form.getByRole("alert").innerText())
      .toBe("Another operation updated the project. Refresh and try again.");
    expect(await form.getByRole("button", { name: "Save project" }).isEnabled()).toBe(true);
  });

  test.each([
    ["zh", "名称不能包含控制字符（制表符除外）"],
    ["en", "Names cannot contain control characters (tabs aside)"],
  ])(
    "a name with a control character is refused with the core's one message (%s)",
    async (locale, shown) => {
      await load_page(
        page,
        with_projects(TWO_PROJECTS, {
          storage: { "vantory.locale": locale },
          replies: {
            renameProject: {
              error:
                "Error invoking remote method 'native_call': Error: 名称不能包含控制字符（制表符除外）",
            },
          },
        }),
      );
      await project_button().click();
      const rename = locale === "en" ? "Rename project Beta 音乐" : "重命名项目 Beta 音乐";
      await page.getByRole("button", { name: rename }).click();
      const form = page.getByRole("dialog", {
        name: locale === "en" ? "Project actions" : "项目操作",
      });
      await form.locator("input").fill("Beta\u001b[31m");
      await form.locator('button[type="submit"]').click();
      await expect.poll(() => form.getByRole("alert").innerText()).toBe(shown);
    },
  );

  const UNREADABLE = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a09";
  test.each([
    ["zh", "无法读取的项目", "项目文件无效：revision", "打开项目 Alpha 访谈"],
    ["en", "Unreadable project", "Invalid project file: revision", "Open project Alpha 访谈"],
  ])(
    "a project whose file cannot be read is listed as such, after the others (%s)",
    async (locale, title, reason, open) => {
      const entry = { id: UNREADABLE, unreadable: true, error: "项目文件无效：revision" };
      await load_page(
        page,
        with_projects([...TWO_PROJECTS, entry], { storage: { "vantory.locale": locale } }),
      );
      await expect.poll(() => project_button().innerText()).toContain("Alpha 访谈");
      // The list as either language names it.
      const list = page.locator("section.project-home");
      await project_button().click();
      await list.waitFor();
      const names = () =>
        list.locator(".project-card .project-name > span:first-child").allInnerTexts();
      await expect.poll(names).toEqual(["Alpha 访谈", "Beta 音乐", title]);
      const card = list.locator(`[data-project-id="${UNREADABLE}"]`);
      expect(await card.getAttribute("data-unreadable")).toBe("true");
      expect(await card.innerText()).toContain(reason);
      expect(await card.innerText()).toContain(UNREADABLE);
      // It offers nothing to open, rename or delete.
      expect(await card.locator("button").count()).toBe(0);
      // Refreshes keep it listed, and the readable projects still open.
      const polls = (await calls_of(page, "refresh")).length;
      await expect
        .poll(async () => (await calls_of(page, "refresh")).length, { timeout: 60_000 })
        .toBeGreaterThan(polls + 1);
      expect(await card.innerText()).toContain(reason);
      await list.getByRole("button", { name: open }).click();
      await expect.poll(() => list.count()).toBe(0);
    },
  );

  const listing = (projects: unknown[]) => ({ value: { projects, jobs: [] } });
  test.each([
    [
      "a stale revision is retried once with the newest one",
      { sequence: [{ error: "项目已被其他操作更新，请刷新后重试" }, { value: null }] },
      // Another change lands on Alpha just as the first delete is sent; the second one succeeds.
      {
        until: "deleteProject",
        count: 2,
        before: listing([{ ...TWO_PROJECTS[0], revision: 6 }, TWO_PROJECTS[1]]),
        after: listing([TWO_PROJECTS[1]]),
      },
      [
        [ALPHA, 3],
        [ALPHA, 6],
      ],
    ],
    [
      "a project that vanished meanwhile counts as deleted",
      { error: "项目已删除" },
      listing([TWO_PROJECTS[1]]),
      [[ALPHA, 3]],
    ],
  ])("deleting the open project: %s, and the next project opens", async (_, reply, after, sent) => {
    await load_page(
      page,
      with_projects(TWO_PROJECTS, {
        replies: {
          deleteProject: reply as never,
          refresh: { until: "deleteProject", before: listing(TWO_PROJECTS), after },
        },
      }),
    );
    await expect.poll(() => project_button().innerText()).toContain("Alpha 访谈");
    await open_list();
    await home().getByRole("button", { name: "删除项目 Alpha 访谈" }).click();
    const form = page.getByRole("dialog", { name: "项目操作" });
    expect(await form.innerText()).toContain(
      "删除「Alpha 访谈」？项目将从列表移除，无法在界面撤销。原始素材和已导出的视频保留。",
    );
    await form.getByRole("button", { name: "删除项目" }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    expect((await calls_of(page, "deleteProject")).map((a) => [a.id, a.revision])).toEqual(sent);
    await expect.poll(card_names).toEqual(["Beta 音乐"]);
    expect(await project_button().innerText()).toContain("Beta 音乐");
  });

  test("a delete whose retry fails too shows the message in the form", async () => {
    await load_page(
      page,
      with_projects(TWO_PROJECTS, {
        replies: { deleteProject: { error: "Agent 正在处理此项目，无法删除" } },
      }),
    );
    await open_list();
    await home().getByRole("button", { name: "删除项目 Beta 音乐" }).click();
    const form = page.getByRole("dialog", { name: "项目操作" });
    await form.getByRole("button", { name: "删除项目" }).click();
    await expect
      .poll(() => form.getByRole("alert").innerText())
      .toBe("Agent 正在处理此项目，无法删除");
    expect(await calls_of(page, "deleteProject")).toHaveLength(2);
    expect(await card_names()).toEqual(["Alpha 访谈", "Beta 音乐"]);
  });
});

describe("frame", () => {
  test("dropped files without a project create an untitled project and are imported into it", async () => {
    const created = project(ALPHA, "未命名项目", 1);
    const imported = project(ALPHA, "未命名项目", 2, [VIDEO]);
    await load_page(page, {
      replies: {
        createProject: { value: created },
        importAssetPaths: { value: imported },
        prepareAssetPreview: { value: null },
      },
    });
    await home().waitFor();
    await emit(page, "file-drag-enter", { paths: ["/tmp/clip.mp4"] });
    await emit(page, "file-drag-drop", { paths: ["/tmp/clip.mp4"] });
    await expect
      .poll(() => calls_of(page, "importAssetPaths"))
      .toEqual([{ id: ALPHA, revision: 1, paths: ["/tmp/clip.mp4"], uiLocale: "zh" }]);
    expect(await calls_of(page, "createProject")).toEqual([{ name: "未命名项目", uiLocale: "zh" }]);
    await expect.poll(() => project_button().innerText()).toContain("未命名项目");
    // The imported video's compatible preview is prepared in the background.
    await expect
      .poll(() => calls_of(page, "prepareAssetPreview"))
      .toEqual([{ id: ALPHA, assetId: "vid", uiLocale: "zh" }]);
  });

  test("the untitled project of an English interface is named in English", async () => {
    await load_page(page, {
      storage: { "vantory.locale": "en" },
      replies: {
        createProject: { value: project(ALPHA, "Untitled project", 1) },
        importAssetPaths: { value: null },
      },
    });
    await page.getByRole("region", { name: "Projects" }).waitFor();
    await emit(page, "file-drag-drop", { paths: ["/tmp/a.wav"] });
    await expect
      .poll(() => calls_of(page, "createProject"))
      .toEqual([{ name: "Untitled project", uiLocale: "en" }]);
  });

  test("while an action runs a second one and dropped files are refused without a word", async () => {
    const ready = { ...project(ALPHA, "Alpha", 3, [VIDEO]) };
    ready.timeline.clips = [test_clip("c1", 0, 4, { label: "talk" })] as never;
    await load_page(page, with_projects([ready], { replies: { exportVideo: { hold: true } } }));
    const export_button = page.locator(".export-button");
    await expect.poll(() => export_button.isEnabled()).toBe(true);
    await export_button.click();
    await expect.poll(() => page.locator(".busy-pill").innerText()).toBe("创建导出…");
    // The project button and the export button are disabled; a drop is ignored.
    expect(await project_button().isDisabled()).toBe(true);
    expect(await export_button.isDisabled()).toBe(true);
    await emit(page, "file-drag-drop", { paths: ["/tmp/late.mp4"] });
    await release(page, "exportVideo", { error: "目标文件已存在，请选择新文件名" });
    await expect.poll(() => toast().innerText()).toBe("目标文件已存在，请选择新文件名");
    expect(await page.locator(".busy-pill").count()).toBe(0);
    expect(await calls_of(page, "importAssetPaths")).toEqual([]);
    expect(await calls_of(page, "exportVideo")).toEqual([{ id: ALPHA, uiLocale: "zh" }]);
  });

  test("a notice clears itself 6 s after it was last set, and can be dismissed", async () => {
    const ready = { ...project(ALPHA, "Alpha", 3, [VIDEO]) };
    ready.timeline.clips = [test_clip("c1", 0, 4, { label: "talk" })] as never;
    await load_page(
      page,
      with_projects([ready], { replies: { exportVideo: { error: "时间轴为空" } } }),
    );
    await page.locator(".export-button").click();
    await expect.poll(() => toast().innerText()).toBe("时间轴为空");
    await expect.poll(() => toast().count(), { timeout: 60_000, interval: 500 }).toBe(0);
    await page.locator(".export-button").click();
    await toast().getByRole("button", { name: "关闭提示" }).click();
    expect(await toast().count()).toBe(0);
  });

  test("the window's own context menu is kept only where text is edited", async () => {
    await load_page(page);
    await home().waitFor();
    const menu_allowed = (selector: string) =>
      page.evaluate((selector) => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        return document.querySelector(selector)!.dispatchEvent(event);
      }, selector);
    expect(await menu_allowed(".project-home-head input")).toBe(true);
    expect(await menu_allowed(".project-grid")).toBe(false);
    expect(await menu_allowed("header.topbar")).toBe(false);
  });

  test("a failed bootstrap stays on the loading screen with the core's message", async () => {
    await load_page(page, { replies: { bootstrap: { error: "无法读取数据目录" } } });
    await expect.poll(() => page.locator(".loading").innerText()).toContain("无法读取数据目录");
    expect(await page.locator("header.topbar").count()).toBe(0);
  });

  test("the assistant toggle switches between the two stored layouts", async () => {
    await load_page(
      page,
      with_projects(TWO_PROJECTS, {
        storage: { "vantory.layouts.v1": JSON.stringify({ main: { assistant: 40, edit: 60 } }) },
      }),
    );
    const assistant = page.locator(".assistant-panel");
    await assistant.waitFor();
    const width = async () =>
      page.evaluate(() => {
        const panel = document.querySelector(".assistant-panel")!;
        return panel.getBoundingClientRect().width / window.innerWidth;
      });
    expect(await width()).toBeCloseTo(0.4, 1);
    const toggle = page.getByRole("button", { name: "显示 / 隐藏 AI 面板" });
    expect(await toggle.getAttribute("aria-pressed")).toBe("true");
    await toggle.click();
    await expect.poll(() => assistant.count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("vantory.assistant"))).toBe("0");
    await toggle.click();
    await assistant.waitFor();
    expect(await width()).toBeCloseTo(0.4, 1);
  });
});
