// The gallery of the built-in motion templates in the asset bin's resource tab: a search, the
// categories and a card per template. A card shows a still picture (a bitmap, which the page
// draws once, one after another, and keeps) and plays the live drawing only while it is on screen
// and pointed at or focused: dozens of live drawings in the page would make every style and layout
// pass of the window, so every keystroke anywhere, cost seconds. Only the rows of cards in view,
// and one more on either side, are made: the window styles every element of the tab when it is
// first shown, and the whole catalog made that first opening cost a good part of a second. The
// templates' names, effect lines and descriptions come in the interface language from the page's
// template texts. A card's icons are drawn by the style sheet rather than as vector elements: the
// window styles every element of the cards again each time the tab is shown or hidden, and the
// icons' elements were a good part of that.

import { Layers, Search, Sparkles } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { use_language, type Language } from "../i18n/language";
import { translate_template, translate_ui } from "../i18n/translate";
import { count_render } from "../shared/render_count";
import { follow_view, scrolling_ancestor } from "../shared/follow_view";
import { kept_if_same } from "../shared/kept_state";
import { MOTION_TEMPLATES, template_demo_params, type MotionTemplate } from "./graphic_params";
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
  const rows = use_card_rows(shown.length);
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
        <ul
          className="motion-grid"
          ref={rows.grid}
          style={{ paddingTop: rows.before, paddingBottom: rows.after }}
          onFocus={rows.follow}
        >
          {shown.slice(rows.first, rows.end).map((template, index) => (
            <MotionTemplateCard
              key={template.id}
              template={template}
              position={rows.first + index + 1}
              inView={rows.in_view(rows.first + index)}
              count={shown.length}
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

/** The cards a row holds and the height from one row's top to the next's, as the grid lays
 * them out: every card has one line per text and a picture of the column's width, so all are
 * alike. */
type RowMetrics = { columns: number; stride: number };

/** Rows made beyond those in view on either side, so that scrolling by a little, or moving the
 * keyboard's focus to the next card, finds the card made already. */
const SPARE_ROWS = 1;
/** What the first drawing makes and takes for in view before the grid is measured: about a
 * narrow tab's view. The grid is first measured once the window has laid it out, so that the
 * frame which opens the tab lays it out once instead of once more in the page's script; after
 * that, before each drawing of the library is painted, so that a search never paints rows that
 * its results no longer fill. */
const FIRST_GUESS: RowMetrics = { columns: 2, stride: 200 };
const FIRST_ROWS = { first: 0, last: 2, from: 0, to: 1 };

type CardRows = {
  grid: React.RefCallback<HTMLUListElement>;
  /** Whether the card at the index among those shown is in the tab's view: a hidden tab keeps
   * what was in view, so that hiding and showing it changes no card. */
  in_view: (index: number) => boolean;
  /** The cards made: from first up to (not including) end of those shown. */
  first: number;
  end: number;
  /** The room the rows not made take above and below, so that the grid keeps its height and the
   * tab's scroll bar its place. */
  before: number;
  after: number;
  /** Brings the row of a card that takes the focus, and its neighbours, in. */
  follow: () => void;
};

/** The rows of the grid's cards in view in the scrolling tab that holds it, and one more on
 * either side, as the tab scrolls and changes size. A hidden tab keeps the rows it had. */
function use_card_rows(count: number): CardRows {
  const [grid, set_grid] = useState<HTMLUListElement | null>(null);
  const [metrics, set_metrics] = useState<RowMetrics>(FIRST_GUESS);
  // The rows made, and those of them in view.
  const [range, set_range] = useState(FIRST_ROWS);
  const measure = useRef<() => void>(() => {});
  const measured = useRef(false);
  const rows = Math.ceil(count / metrics.columns);
  measure.current = () => {
    if (!grid) return;
    const scroller = scrolling_ancestor(grid);
    const view = scroller.getBoundingClientRect();
    if (view.height === 0) return;
    const style = getComputedStyle(grid);
    const gap = Number.parseFloat(style.rowGap) || 0;
    const width = grid.clientWidth;
    const card = grid.firstElementChild?.getBoundingClientRect().height ?? 0;
    const columns = Math.max(1, style.gridTemplateColumns.split(" ").filter(Boolean).length);
    const next = width > 0 && card > 0 ? { columns, stride: card + gap } : metrics;
    if (next.columns !== metrics.columns || Math.abs(next.stride - metrics.stride) > 0.5)
      set_metrics(next);
    measured.current = true;
    // The grid's top in the tab's view; the rows start there whatever is made of them. A row is
    // in view from its bottom's coming in at the top to its top's leaving at the bottom.
    const top = grid.getBoundingClientRect().top - view.top;
    const total = Math.ceil(count / next.columns);
    const row = (at: number) => Math.max(0, Math.min(at, total - 1));
    const from = Math.floor((-top - (next.stride - gap)) / next.stride) + 1;
    const to = Math.ceil((view.height - top) / next.stride) - 1;
    const wanted = {
      first: row(from - SPARE_ROWS),
      last: row(to + SPARE_ROWS),
      from: row(from),
      to: Math.min(to, total - 1),
    };
    set_range((held) => kept_if_same(held, wanted));
  };
  useLayoutEffect(() => {
    if (measured.current) measure.current();
  });
  useEffect(() => {
    if (!grid) return;
    return follow_view(scrolling_ancestor(grid), () => measure.current(), grid);
  }, [grid]);
  const first = Math.min(range.first, Math.max(0, rows - 1));
  const last = Math.min(range.last, rows - 1);
  return {
    grid: set_grid,
    in_view: (index) => {
      const at = Math.floor(index / metrics.columns);
      return at >= range.from && at <= range.to;
    },
    first: first * metrics.columns,
    end: Math.min(count, (last + 1) * metrics.columns),
    before: first * metrics.stride,
    after: Math.max(0, rows - 1 - last) * metrics.stride,
    // Focusing a card scrolls it into view before its event, so the view already holds it.
    follow: () => measure.current(),
  };
}

function reduced_motion(): boolean {
  return (
    typeof window.matchMedia === "function" &&
    window.matchMedia("(prefers-reduced-motion: reduce)").matches
  );
}

const PREVIEW_FPS = 30;
const PREVIEW_SIZE = { width: 960, height: 540 };
/** Twice the width a card shows it at in a wide bin, so that it stays sharp on a dense screen. */
const STILL_SIZE = { width: 480, height: 270 };
// By language and template id: the demo content is written in the interface language.
const stills = new Map<string, string>();
// The stills wait their turn: one is made per frame of the page, after the frame is drawn, so that
// the page still answers input between two of them instead of freezing while the cards in view
// make theirs at once, and so that the frame which opens the library is not held up by the
// first still (the window takes a good part of a frame's time for each). A card asks for its still while it is in view and takes its request back when it leaves, so that
// the cards scrolled past do not hold up those the user looks at.
const asked = new Map<
  string,
  { template: MotionTemplate; language: Language; cards: Set<(address: string) => void> }
>();
const still_key = (template: MotionTemplate, language: Language) => `${language}:${template.id}`;
let making = false;
/** Resolves after the page's next frame is drawn and after the tasks that frame's callbacks left
 * (the page's own work for that frame, such as its effects). */
function after_next_frame(): Promise<void> {
  return new Promise((resolve) =>
    requestAnimationFrame(() => void next_task().then(next_task).then(resolve)),
  );
}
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

/** Asks for the template's still picture (its frame at rest) in a language, made once per page,
 * and hands its address to `shown`: at once when it is made already, else once it is, unless the
 * returned function has taken the request back. */
function request_still(
  template: MotionTemplate,
  language: Language,
  shown: (address: string) => void,
): () => void {
  const key = still_key(template, language);
  const known = stills.get(key);
  if (known !== undefined) {
    shown(known);
    return () => {};
  }
  const entry = asked.get(key) ?? { template, language, cards: new Set() };
  entry.cards.add(shown);
  asked.set(key, entry);
  if (!making) void make_stills();
  return () => {
    entry.cards.delete(shown);
    if (entry.cards.size === 0 && asked.get(key) === entry) asked.delete(key);
  };
}

/** Makes the stills asked for, in the order asked, one after another. */
async function make_stills(): Promise<void> {
  making = true;
  try {
    while (asked.size > 0) {
      await after_next_frame();
      // The first asked for that is still wanted once the frame is drawn.
      const next = asked.entries().next();
      if (next.done) break;
      const [key, { template, language }] = next.value;
      const address = await make_still(template, language);
      stills.set(key, address);
      const entry = asked.get(key);
      asked.delete(key);
      for (const shown of entry?.cards ?? []) shown(address);
    }
  } finally {
    making = false;
  }
}

/** A bitmap where the page can make one, since the window paints a bitmap again for nothing
 * where it would draw a vector picture anew on every repaint, and the vector picture otherwise. */
async function make_still(template: MotionTemplate, language: Language): Promise<string> {
  const markup = motion_graphic_markup({
    templateId: template.id,
    params: template_demo_params(template.id, language),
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
}

type CardProps = {
  template: MotionTemplate;
  /** Its place among the templates shown (from 1), and how many are shown: only the rows in
   * view are made, and these tell a screen reader the whole list. */
  position: number;
  count: number;
  /** Whether it is in the tab's view. */
  inView: boolean;
  disabled: boolean;
  selected: boolean;
  onPreview: (template: MotionTemplate) => void;
  onAdd: (template: MotionTemplate) => void;
  onAttach: (template: MotionTemplate) => void;
};

export const MotionTemplateCard = memo(function MotionTemplateCard({
  template,
  position,
  count,
  inView: on_screen,
  disabled,
  selected,
  onPreview,
  onAdd,
  onAttach,
}: CardProps) {
  count_render("motion-card");
  const language = use_language();
  const name = translate_template(template, "name");
  const [hovered, set_hovered] = useState(false);
  const [focused, set_focused] = useState(false);
  const still = reduced_motion();
  const playing = (hovered || focused) && on_screen && !still;
  const [time, set_time] = preview_clock(template.duration, playing);
  // Nothing is drawn for a card before it first comes into view; it keeps its still after, until
  // the language changes the demo content it shows.
  const [made, set_made] = useState<{ language: Language; url: string }>();
  const still_url = made?.language === language ? made.url : undefined;
  useEffect(() => {
    if (!on_screen || still_url !== undefined) return;
    return request_still(template, language, (url) => set_made({ language, url }));
  }, [on_screen, still_url, template, language]);
  const params = useMemo(() => template_demo_params(template.id, language), [template, language]);
  const start = (set: (on: boolean) => void) => () => {
    set(true);
    if (!reduced_motion()) set_time(0);
  };
  return (
    <li
      className={`motion-card${selected ? " selected" : ""}`}
      data-template-id={template.id}
      aria-posinset={position}
      aria-setsize={count}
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
          data-badge={translate_ui("预览")}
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
