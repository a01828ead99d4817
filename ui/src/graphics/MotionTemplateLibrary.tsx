// The gallery of the built-in motion templates in the asset bin's resource tab: a search, the
// categories and a card per template. A card shows a still picture (a bitmap, which the page
// draws once, one after another, and keeps) and plays the live drawing only while it is on screen
// and pointed at or focused: dozens of live drawings in the page would make every style and layout
// pass of the window, so every keystroke anywhere, cost seconds. The templates' names, effect lines and
// descriptions come in the interface language from the page's template texts. A card's icons are
// drawn by the style sheet rather than as vector elements: the window styles every element of
// every card again each time the tab is shown or hidden, and the icons' elements were a good part
// of that.

import { Layers, Search, Sparkles } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";

import { use_language } from "../i18n/language";
import { translate_template, translate_ui } from "../i18n/translate";
import { count_render } from "../shared/render_count";
import { MOTION_TEMPLATES, resolve_graphic_params, type MotionTemplate } from "./graphic_params";
import { motion_graphic_markup, MotionGraphicRenderer } from "./MotionGraphicRenderer";
import { preview_clock, still_time } from "./preview_clock";

const ALL = "全部";

/** The categories in the order the catalog first names them. */
export const TEMPLATE_CATEGORIES = [...new Set(MOTION_TEMPLATES.map((entry) => entry.category))];

/** The templates of a category ("全部": every one) whose texts, in Chinese or in the interface
 * language, hold the search (English without regard to case). */
export function matching_templates(category: string, search: string): MotionTemplate[] {
  const needle = search.toLowerCase();
  return MOTION_TEMPLATES.filter((entry) => {
    if (category !== ALL && entry.category !== category) return false;
    const shown = (["name", "description", "effect"] as const).map((field) =>
      translate_template(entry, field),
    );
    return `${entry.name}${entry.description}${entry.effect}${shown.join("")}`
      .toLowerCase()
      .includes(needle);
  });
}

export type MotionTemplateLibraryProps = {
  busy: boolean;
  /** Without a project the cards are disabled. */
  hasProject: boolean;
  selectedId?: string;
  onPreview: (template: MotionTemplate) => void;
  onAdd: (template: MotionTemplate) => void;
  onAttach: (template: MotionTemplate) => void;
};

/** The library renders again only when what it shows changes: its callbacks are read when called,
 * so a new callback of the host, which every render of the host makes, redraws nothing. */
export const MotionTemplateLibrary = memo(
  MotionTemplateLibraryView,
  (before, after) =>
    before.busy === after.busy &&
    before.hasProject === after.hasProject &&
    before.selectedId === after.selectedId,
);

function MotionTemplateLibraryView(props: MotionTemplateLibraryProps) {
  count_render("motion-library");
  use_language();
  const [search, set_search] = useState("");
  const [category, set_category] = useState(ALL);
  // The cards get callbacks that never change and read the parent's newest ones, so that a
  // parent update re-draws no card.
  const latest = useRef(props);
  latest.current = props;
  const [handlers] = useState(() => ({
    preview: (template: MotionTemplate) => latest.current.onPreview(template),
    add: (template: MotionTemplate) => latest.current.onAdd(template),
    attach: (template: MotionTemplate) => latest.current.onAttach(template),
  }));
  const shown = matching_templates(category, search);
  const disabled = props.busy || !props.hasProject;
  const grid = use_card_height();
  return (
    <section className="motion-library" aria-label={translate_ui("MG 动画")}>
      <header className="motion-library-head">
        <Sparkles size={14} />
        <strong>{translate_ui("MG 动画")}</strong>
        <span className="motion-library-count">
          {translate_ui("{0} 个模板", [MOTION_TEMPLATES.length])}
        </span>
      </header>
      <label className="motion-library-search">
        <Search size={14} />
        <input
          type="search"
          aria-label={translate_ui("搜索 MG 模板")}
          placeholder={translate_ui("搜索图表、引用、时间线…")}
          value={search}
          onChange={(event) => set_search(event.target.value)}
        />
      </label>
      <div className="motion-categories" role="group" aria-label={translate_ui("模板分类")}>
        {[ALL, ...TEMPLATE_CATEGORIES].map((name) => (
          <button
            key={name}
            type="button"
            aria-pressed={category === name}
            onClick={() => set_category(name)}
          >
            {translate_ui(name)}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="motion-library-empty">{translate_ui("没有匹配的模板")}</p>
      ) : (
        <ul className="motion-grid" ref={grid}>
          {shown.map((template) => (
            <MotionTemplateCard
              key={template.id}
              template={template}
              disabled={disabled}
              selected={template.id === props.selectedId}
              onPreview={handlers.preview}
              onAdd={handlers.add}
              onAttach={handlers.attach}
            />
          ))}
        </ul>
      )}
      <p className="motion-library-note">
        <Layers size={14} />
        {translate_ui(
          "单击预览，双击或点击＋调整后添加。也可附加模板到对话，让 Agent 根据你的资料创建。模板使用演示内容。",
        )}
      </p>
    </section>
  );
}

/** A ref for the grid, which learns the height of its first card: every card has one line per
 * text and a picture of the column's width, so all are that high. The window lays out and paints
 * only the cards in view and sizes the others by it, so that scrolling to a card finds it where
 * it stays. */
function use_card_height(): React.RefCallback<HTMLUListElement> {
  const [observer] = useState(() =>
    typeof ResizeObserver === "undefined"
      ? undefined
      : new ResizeObserver((entries) => {
          for (const entry of entries) {
            const card = entry.target as HTMLElement;
            const height = card.getBoundingClientRect().height;
            if (height > 0)
              card.parentElement?.style.setProperty("--motion-card-height", `${height}px`);
          }
        }),
  );
  useEffect(() => () => observer?.disconnect(), [observer]);
  return (grid) => {
    observer?.disconnect();
    const first = grid?.firstElementChild;
    if (first) observer?.observe(first);
  };
}

function reduced_motion(): boolean {
  return (
    typeof window.matchMedia === "function" &&
    window.matchMedia("(prefers-reduced-motion: reduce)").matches
  );
}

/** Whether the element is on screen, watched while it is mounted. */
function use_on_screen(element: React.RefObject<HTMLElement | null>): boolean {
  const [visible, set_visible] = useState(false);
  useEffect(() => {
    const target = element.current;
    if (!target || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) =>
      set_visible(entries.some((entry) => entry.isIntersecting)),
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return visible;
}

const PREVIEW_FPS = 30;
const PREVIEW_SIZE = { width: 960, height: 540 };
/** Twice the width a card shows it at in a wide bin, so that it stays sharp on a dense screen. */
const STILL_SIZE = { width: 480, height: 270 };
const stills = new Map<string, Promise<string>>();
// The stills wait their turn: one is made per task of the page, so that the page still answers
// input between two of them instead of freezing while the cards in view make theirs at once.
let making: Promise<unknown> = Promise.resolve();
function next_task(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(undefined);
  });
}

/** The address of the template's still picture (its frame at rest), made once per page: a bitmap
 * where the page can make one, since the window paints a bitmap again for nothing where it would
 * draw a vector picture anew on every repaint, and the vector picture otherwise. */
export function template_still(template: MotionTemplate): Promise<string> {
  const known = stills.get(template.id);
  if (known !== undefined) return known;
  const made = making.then(next_task).then(async () => {
    const markup = motion_graphic_markup({
      templateId: template.id,
      params: resolve_graphic_params(template.id, {}),
      frame: Math.floor(still_time(template.duration) * PREVIEW_FPS),
      fps: PREVIEW_FPS,
      ...PREVIEW_SIZE,
      duration: template.duration,
      uid: `still-${template.id}`,
    });
    const vector = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(markup)}`;
    try {
      const image = new Image();
      image.src = vector;
      await image.decode();
      await next_task();
      const canvas = document.createElement("canvas");
      canvas.width = STILL_SIZE.width;
      canvas.height = STILL_SIZE.height;
      canvas.getContext("2d")!.drawImage(image, 0, 0, STILL_SIZE.width, STILL_SIZE.height);
      // A data address: the page's content policy admits data: pictures, not blob: ones.
      return canvas.toDataURL("image/png");
    } catch {
      return vector;
    }
  });
  making = made;
  stills.set(template.id, made);
  return made;
}

type CardProps = {
  template: MotionTemplate;
  disabled: boolean;
  selected: boolean;
  onPreview: (template: MotionTemplate) => void;
  onAdd: (template: MotionTemplate) => void;
  onAttach: (template: MotionTemplate) => void;
};

export const MotionTemplateCard = memo(function MotionTemplateCard({
  template,
  disabled,
  selected,
  onPreview,
  onAdd,
  onAttach,
}: CardProps) {
  count_render("motion-card");
  use_language();
  const name = translate_template(template, "name");
  const box = useRef<HTMLLIElement>(null);
  const [hovered, set_hovered] = useState(false);
  const [focused, set_focused] = useState(false);
  const on_screen = use_on_screen(box);
  const still = reduced_motion();
  const playing = (hovered || focused) && on_screen && !still;
  const [time, set_time] = preview_clock(template.duration, playing);
  // Nothing is drawn for a card before it first comes into view.
  const [seen, set_seen] = useState(false);
  if (on_screen && !seen) set_seen(true);
  const [still_url, set_still_url] = useState<string>();
  useEffect(() => {
    if (!seen) return;
    let current = true;
    void template_still(template).then((address) => {
      if (current) set_still_url(address);
    });
    return () => {
      current = false;
    };
  }, [seen, template]);
  const [params] = useState(() => resolve_graphic_params(template.id, {}));
  const start = (set: (on: boolean) => void) => () => {
    set(true);
    if (!reduced_motion()) set_time(0);
  };
  return (
    <li
      ref={box}
      className={`motion-card${selected ? " selected" : ""}`}
      data-template-id={template.id}
      onPointerEnter={start(set_hovered)}
      onPointerLeave={() => set_hovered(false)}
      onFocus={start(set_focused)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) set_focused(false);
      }}
    >
      <button
        type="button"
        className="motion-card-main"
        aria-label={translate_ui("预览 {0}", [name])}
        title={translate_ui("单击预览，双击调整后添加")}
        aria-pressed={selected}
        disabled={disabled}
        onClick={() => onPreview(template)}
        onDoubleClick={() => onAdd(template)}
      >
        <span
          className="motion-card-preview demo-checker"
          data-frame={playing ? Math.floor(time * PREVIEW_FPS) : undefined}
          data-still={playing ? undefined : still_url ? "shown" : "waiting"}
        >
          {playing ? (
            <MotionGraphicRenderer
              templateId={template.id}
              label={translate_ui("{0} · 动画预览", [params.text])}
              params={params}
              frame={Math.floor(time * PREVIEW_FPS)}
              fps={PREVIEW_FPS}
              {...PREVIEW_SIZE}
              duration={template.duration}
              uid={`card-${template.id}`}
            />
          ) : (
            still_url && (
              <span
                className="motion-card-still"
                role="img"
                aria-label={translate_ui("{0} · 动画预览", [name])}
                style={{ backgroundImage: `url("${still_url}")` }}
              />
            )
          )}
          <span className="motion-card-badge">{translate_ui("预览")}</span>
        </span>
        <span className="motion-card-text">
          <strong>{name}</strong>
          <span>{translate_template(template, "effect")}</span>
          <span>{translate_template(template, "description")}</span>
        </span>
      </button>
      <button
        type="button"
        className="icon-button motion-card-add"
        aria-label={translate_ui("调整并添加 {0}", [name])}
        title={translate_ui("调整参数后添加")}
        disabled={disabled}
        onClick={() => onAdd(template)}
        onDoubleClick={(event) => event.stopPropagation()}
      />
      <button
        type="button"
        className="icon-button motion-card-attach"
        aria-label={translate_ui("附加 {0} 到对话", [name])}
        title={translate_ui("附加到对话")}
        disabled={disabled}
        onClick={() => onAttach(template)}
      />
    </li>
  );
});
