// The 24 classic templates: one shared panel, heading, background and entrance, each template a
// small arrangement of them. Every element that enters does so through `wrap`, so that one motion
// setting moves the whole template alike.

import type { ReactNode } from "react";

import { dash_by_length, dash_drawn } from "./dash";
import { drawn_words } from "./drawn_words";
import { is_portrait, type DrawContext } from "./drawing_context";
import { clamp, timed_progress } from "./motion_timing";
import { TemplateText } from "./TemplateText";
import { char_count, format_number, wrap_lines } from "./text_layout";

export interface Palette {
  bg: string;
  panel: string;
  ink: string;
  muted: string;
  line: string;
  secondary: string;
}

export const PALETTES: Record<string, Palette> = {
  editorial: {
    bg: "#eeeae1",
    panel: "#faf8f1",
    ink: "#182625",
    muted: "#64716c",
    line: "#d8ded3",
    secondary: "#adc5bd",
  },
  studio: {
    bg: "#15212d",
    panel: "#1d3040",
    ink: "#f0f6fb",
    muted: "#93aab9",
    line: "#345062",
    secondary: "#7da5ba",
  },
  tech: {
    bg: "#090f1b",
    panel: "#101c2e",
    ink: "#edf5ff",
    muted: "#849bbb",
    line: "#263a56",
    secondary: "#517fa9",
  },
};

export function palette_of(theme: string): Palette {
  return PALETTES[theme] ?? PALETTES.editorial;
}

export const CLASSIC_TEMPLATES = [
  "lower-third",
  "speaker-card",
  "emphasis",
  "typewriter",
  "quote-card",
  "title",
  "chapter-overview",
  "numbered-points",
  "checklist",
  "comparison-card",
  "flow-steps",
  "timeline-milestones",
  "stat-counter",
  "revenue-counter",
  "progress-ring",
  "bar-chart",
  "line-chart",
  "donut-chart",
  "evidence-card",
  "browser-card",
  "news-card",
  "chat-bubbles",
  "social-post",
  "recap-cta",
] as const;

const CLASSIC = new Set<string>(CLASSIC_TEMPLATES);

export function is_classic(template_id: string): boolean {
  return CLASSIC.has(template_id);
}

const LIST_TEMPLATES = new Set([
  "numbered-points",
  "checklist",
  "chapter-overview",
  "recap-cta",
  "chat-bubbles",
]);
const TALL_TEMPLATES = new Set([
  "evidence-card",
  "browser-card",
  "flow-steps",
  "timeline-milestones",
]);

export interface ClassicLayout {
  portrait: boolean;
  /** Panel height. */
  panel_height: number;
  /** Panel top. */
  top: number;
  /** Text scale. */
  scale: number;
  count: number;
  row: number;
}

export function classic_layout(
  template_id: string,
  item_count: number,
  font_scale: number,
  height: number,
): ClassicLayout {
  const portrait = is_portrait(height);
  let base = 750;
  if (template_id === "bar-chart" || template_id === "line-chart") base = 1050;
  else if (TALL_TEMPLATES.has(template_id)) base = 900;
  else if (LIST_TEMPLATES.has(template_id)) base = Math.min(1100, 200 + 150 * item_count);
  const panel_height = Math.min(portrait ? base : 600, height - 110);
  const top = Math.max(48, (height - panel_height) / 2);
  const count = Math.max(1, item_count);
  return {
    portrait,
    panel_height,
    top,
    scale: font_scale * (portrait ? 1.25 : 1),
    count,
    row: Math.min(portrait ? 150 : 108, (panel_height - 145) / count),
  };
}

/** The shared full-frame background of the classic family. */
export function ClassicBackground({
  theme,
  accent,
  height,
}: {
  theme: string;
  accent: string;
  height: number;
}) {
  const pal = palette_of(theme);
  const grid: ReactNode[] = [];
  if (theme === "tech") {
    for (let i = 0; i < 20; i++)
      grid.push(<line key={`v${i}`} x1={i * 70} y1={0} x2={i * 70} y2={height} />);
    const rows = Math.ceil(height / 70);
    for (let i = 0; i < rows; i++)
      grid.push(<line key={`h${i}`} x1={0} y1={i * 70} x2={1330} y2={i * 70} />);
  }
  return (
    <g>
      <rect width={1200} height={height} fill={pal.bg} />
      {grid.length > 0 && (
        <g stroke={pal.secondary} opacity={0.12}>
          {grid}
        </g>
      )}
      <circle cx={1130} cy={60} r={140} fill={accent} opacity={0.05} />
      <line x1={60} y1={height - 40} x2={1140} y2={height - 40} stroke={pal.line} />
    </g>
  );
}

type Content = ReactNode | ((typing: number) => ReactNode);

/** The per-frame helpers of one classic drawing. */
class Classic {
  readonly pal: Palette;
  readonly lay: ClassicLayout;
  readonly H: number;

  constructor(readonly c: DrawContext) {
    const p = c.params;
    this.pal = palette_of(p.theme);
    this.H = c.height;
    this.lay = classic_layout(c.templateId, p.items.length, p.fontScale, c.height);
  }

  progress(order = 0, offset = 0, duration = this.c.params.motion.enterDuration): number {
    const m = this.c.params.motion;
    return timed_progress(
      this.c.frame,
      this.c.fps,
      m.delay + order * m.stagger + offset,
      duration,
      m.easing,
    );
  }

  /** The entrance of one piece of content: its motion, its fade and its typing. */
  wrap(
    order: number,
    offset: number,
    content: Content,
    pivot: [number, number] = [600, this.H / 2],
  ): ReactNode {
    const m = this.c.params.motion;
    const u = this.progress(order, offset);
    const typing =
      m.entrance === "typewriter" ? this.progress(order, offset, m.counterDuration) : 1;
    let inner = typeof content === "function" ? content(typing) : content;
    const rest = 1 - u;
    let transform: string | undefined;
    if (m.entrance === "slide") {
      const sx = m.direction === "left" ? 1 : m.direction === "right" ? -1 : 0;
      const sy = m.direction === "up" ? 1 : m.direction === "down" ? -1 : 0;
      if (rest > 0 && (sx !== 0 || sy !== 0))
        transform = `translate(${rest * m.distance * sx} ${rest * m.distance * sy})`;
    } else if (m.entrance === "scale") {
      const s = 0.85 + 0.15 * u;
      if (s !== 1)
        transform = `translate(${pivot[0]} ${pivot[1]}) scale(${s}) translate(${-pivot[0]} ${-pivot[1]})`;
    } else if (m.entrance === "reveal" && u < 1) {
      // A nested viewport clips without a named definition.
      inner = (
        <svg x={0} y={0} width={1200 * u} height={this.H} overflow="hidden">
          {inner}
        </svg>
      );
    }
    return (
      <g transform={transform} opacity={m.entrance === "none" ? 1 : u}>
        {inner}
      </g>
    );
  }

  panel(x = 72, y = this.lay.top, width = 1056, height = this.lay.panel_height): ReactNode {
    return (
      <rect
        x={x}
        y={y}
        width={width}
        height={height}
        rx={this.c.params.radius}
        fill={this.pal.panel}
        stroke={this.pal.line}
        strokeWidth={1.5}
      />
    );
  }

  heading(y = this.lay.top + 75): ReactNode {
    return this.wrap(0, 0, (typing) => (
      <TemplateText
        text={this.c.params.text}
        x={120}
        y={y}
        size={42 * this.lay.scale}
        color={this.pal.ink}
        weight={650}
        typing={typing}
      />
    ));
  }

  source_line(): ReactNode {
    const source = this.c.params.source;
    if (source === "") return null;
    return this.wrap(0, 0.65, (typing) => (
      <TemplateText
        text={source}
        x={120}
        y={this.lay.top + this.lay.panel_height - 28}
        size={19}
        color={this.pal.muted}
        width={960}
        typing={typing}
      />
    ));
  }

  /** The share of the counters' run, 0…1. */
  counter_fraction(): number {
    return this.progress(0, 0.12, this.c.params.motion.counterDuration);
  }

  counter_text(): string {
    const p = this.c.params;
    return format_number(p.from + (p.value - p.from) * this.counter_fraction(), p.decimals);
  }
}

function lower_third(k: Classic): ReactNode {
  const p = k.c.params;
  const x = p.placement === "right" ? 535 : 78;
  const y = 0.69 * k.H;
  const m = k.progress();
  const w = k.lay.scale;
  return (
    <>
      {k.wrap(
        0,
        0,
        <>
          <rect
            x={x}
            y={y}
            width={580 * m}
            height={138}
            rx={p.radius}
            fill={k.pal.panel}
            stroke={k.pal.line}
          />
          <rect x={x} y={y + 24} width={5} height={90 * m} rx={2} fill={p.accent} />
        </>,
      )}
      {k.wrap(0, 0.08, (typing) => (
        <TemplateText
          text={p.text}
          x={x + 30}
          y={y + 58}
          size={42 * w}
          color={k.pal.ink}
          width={520}
          weight={650}
          maxLines={1}
          typing={typing}
        />
      ))}
      {k.wrap(0, 0.25, (typing) => (
        <TemplateText
          text={p.subtitle}
          x={x + 30}
          y={y + 100}
          size={23 * w}
          color={k.pal.muted}
          width={520}
          maxLines={1}
          typing={typing}
        />
      ))}
    </>
  );
}

function speaker_card(k: Classic): ReactNode {
  const p = k.c.params;
  const b = k.lay.top;
  const w = k.lay.scale;
  const initial = Array.from(p.text)[0] ?? "人";
  return (
    <>
      {k.wrap(0, 0, k.panel())}
      {k.wrap(
        0,
        0.1,
        <>
          <circle cx={235} cy={b + 210} r={85} fill={k.pal.line} />
          {k.c.imageUrl ? (
            <image
              href={k.c.imageUrl}
              x={150}
              y={b + 125}
              width={170}
              height={170}
              preserveAspectRatio="xMidYMid slice"
              clipPath={`url(#${k.c.uid}-avatar)`}
            />
          ) : (
            <text x={235} y={b + 232} fontSize={58} fill={k.pal.ink} textAnchor="middle">
              {initial}
            </text>
          )}
          <circle cx={300} cy={b + 270} r={18} fill={p.accent} />
        </>,
      )}
      {k.wrap(0, 0.24, (typing) => (
        <>
          <TemplateText
            text={p.text}
            x={370}
            y={b + 160}
            size={56 * w}
            width={680}
            color={k.pal.ink}
            weight={700}
            typing={typing}
          />
          <TemplateText
            text={p.subtitle}
            x={373}
            y={b + 214}
            size={25}
            color={k.pal.muted}
            width={670}
            typing={typing}
          />
        </>
      ))}
      {p.items.map((item, i) => (
        <g key={i}>
          {k.wrap(i, 0.4, (typing) => (
            <>
              <rect x={373} y={b + 255 + 88 * i} width={6} height={34} rx={3} fill={p.accent} />
              <TemplateText
                text={item.label}
                x={399}
                y={b + 279 + 88 * i}
                size={27}
                color={k.pal.ink}
                width={670}
                typing={typing}
              />
              <TemplateText
                text={item.detail}
                x={399}
                y={b + 311 + 88 * i}
                size={20}
                color={k.pal.muted}
                width={670}
                typing={typing}
              />
            </>
          ))}
        </g>
      ))}
    </>
  );
}

function emphasis_or_typewriter(k: Classic, typewriter: boolean): ReactNode {
  const p = k.c.params;
  const H = k.H;
  const length = char_count(p.text);
  const typed = typewriter ? k.progress(0, 0, p.motion.counterDuration) : 1;
  const shown = Math.ceil(typed * length);
  const cursor_on = Math.floor(k.c.frame / (k.c.fps / 2)) % 2 === 0;
  const underline = `M110 ${H / 2 + 28} H${Math.min(1080, 110 + 62 * length)}`;
  return (
    <>
      {k.wrap(0, 0, (typing) => (
        <TemplateText
          text={p.subtitle}
          x={110}
          y={H / 2 - 95}
          size={26}
          color={k.pal.muted}
          typing={typing}
        />
      ))}
      {k.wrap(0, 0, (typing) => (
        <>
          <TemplateText
            text={p.text}
            x={110}
            y={H / 2}
            size={68 * k.lay.scale}
            width={980}
            color={k.pal.ink}
            weight={750}
            maxLines={3}
            typing={typewriter ? typed : typing}
          />
          {!typewriter && (
            <path
              d={underline}
              stroke={p.accent}
              strokeWidth={12}
              strokeLinecap="round"
              fill="none"
              {...dash_drawn(underline, k.progress(0, 0.5))}
            />
          )}
          {typewriter && cursor_on && (
            <rect
              x={Math.min(1060, 110 + 65 * (shown % 14))}
              y={H / 2 - 52}
              width={4}
              height={65}
              fill={p.accent}
            />
          )}
        </>
      ))}
    </>
  );
}

function quote_or_post(k: Classic, post: boolean): ReactNode {
  const p = k.c.params;
  const b = k.lay.top;
  const x = k.lay.panel_height;
  let size = 47 * k.lay.scale;
  while (wrap_lines(p.text, size, 870).length * size * 1.4 > x - 290 && size > 24) size -= 1;
  const lines = wrap_lines(p.text, size, 870);
  return (
    <>
      {k.wrap(0, 0, k.panel())}
      {k.wrap(
        0,
        0,
        post ? (
          <>
            <circle cx={150} cy={b + 70} r={27} fill={p.accent} />
            <TemplateText
              text={p.subtitle || drawn_words(p).creator}
              x={195}
              y={b + 78}
              size={25}
              color={k.pal.ink}
            />
          </>
        ) : (
          <text x={110} y={b + 125} fontSize={120} fill={p.accent}>
            “
          </text>
        ),
      )}
      {lines.map((line, j) => (
        <g key={j}>
          {k.wrap(j, 0.22, (typing) => (
            <TemplateText
              text={line}
              x={155}
              y={b + 164 + j * size * 1.4}
              size={size}
              color={k.pal.ink}
              weight={600}
              width={870}
              maxLines={1}
              typing={typing}
            />
          ))}
        </g>
      ))}
      {k.wrap(0, 0.7, (typing) => (
        <>
          <line
            x1={155}
            y1={b + x - 122}
            x2={155 + 120 * k.progress(0, 0.55)}
            y2={b + x - 122}
            stroke={p.accent}
            strokeWidth={3}
          />
          <TemplateText
            text={post ? drawn_words(p).postTags : p.subtitle}
            x={155}
            y={b + x - 74}
            size={24}
            color={k.pal.muted}
            typing={typing}
          />
        </>
      ))}
      {k.source_line()}
    </>
  );
}

function title_or_news(k: Classic, news: boolean): ReactNode {
  const p = k.c.params;
  const H = k.H;
  return (
    <>
      {k.wrap(0, 0, (typing) => (
        <>
          <TemplateText
            text={news ? drawn_words(p).newsTag : p.subtitle || "CHAPTER 01"}
            x={96}
            y={H / 2 - 140}
            size={27}
            color={p.accent}
            typing={typing}
          />
          <line
            x1={96}
            y1={H / 2 - 102}
            x2={96 + 950 * k.progress()}
            y2={H / 2 - 102}
            stroke={k.pal.line}
            strokeWidth={2}
          />
        </>
      ))}
      {k.wrap(0, 0.22, (typing) => (
        <TemplateText
          text={p.text}
          x={96}
          y={H / 2 - 28}
          size={76 * k.lay.scale}
          width={1000}
          color={k.pal.ink}
          weight={750}
          maxLines={3}
          typing={typing}
        />
      ))}
      {k.wrap(0, 0.5, (typing) => (
        <TemplateText
          text={news ? p.subtitle : p.source}
          x={100}
          y={H / 2 + 145}
          size={27}
          color={k.pal.muted}
          width={970}
          typing={typing}
        />
      ))}
      {news &&
        k.wrap(0, 0.8, (typing) => (
          <TemplateText
            text={p.source}
            x={100}
            y={H / 2 + 232}
            size={22}
            color={k.pal.muted}
            typing={typing}
          />
        ))}
    </>
  );
}

function list_rows(k: Classic): ReactNode {
  const p = k.c.params;
  const id = k.c.templateId;
  const b = k.lay.top;
  const x = k.lay.panel_height;
  const y0 = b + 145;
  const row = id === "recap-cta" ? Math.min(k.lay.row, 80) : k.lay.row;
  const w = k.lay.scale;
  return (
    <>
      {k.wrap(0, 0, k.panel())}
      {k.heading()}
      {p.items.map((item, i) => {
        const r = y0 + i * row;
        const tick = `M131 ${r - 10} l7 7 l12 -15`;
        return (
          <g key={i}>
            {k.wrap(i, 0.25, (typing) => (
              <>
                <line x1={120} y1={r + row - 12} x2={1080} y2={r + row - 12} stroke={k.pal.line} />
                {id === "checklist" ? (
                  <>
                    <rect
                      x={125}
                      y={r - 23}
                      width={28}
                      height={28}
                      rx={7}
                      stroke={p.accent}
                      strokeWidth={2}
                      fill={item.checked ? p.accent : "none"}
                    />
                    {item.checked && (
                      <path
                        d={tick}
                        stroke={k.pal.bg}
                        strokeWidth={3}
                        fill="none"
                        strokeLinecap="round"
                        strokeLinejoin="round"
                        {...dash_drawn(tick, k.progress(i, 0.25))}
                      />
                    )}
                  </>
                ) : (
                  <>
                    <circle cx={142} cy={r - 8} r={23} fill={p.accent} />
                    <text
                      x={142}
                      y={r}
                      fontSize={19}
                      fill={k.pal.bg}
                      fontWeight={700}
                      textAnchor="middle"
                    >
                      {String(i + 1).padStart(2, "0")}
                    </text>
                  </>
                )}
                <TemplateText
                  text={item.label}
                  x={190}
                  y={r}
                  size={30 * w}
                  color={k.pal.ink}
                  width={850}
                  maxLines={1}
                  typing={typing}
                />
                <TemplateText
                  text={item.detail}
                  x={190}
                  y={r + 32}
                  size={21}
                  color={k.pal.muted}
                  width={850}
                  maxLines={1}
                  typing={typing}
                />
              </>
            ))}
          </g>
        );
      })}
      {id === "recap-cta" &&
        k.wrap(p.items.length, 0.35, (typing) => (
          <>
            <rect x={120} y={b + x - 112} width={950} height={65} rx={12} fill={p.accent} />
            <TemplateText
              text={p.subtitle}
              x={595}
              y={b + x - 70}
              size={24}
              color={k.pal.bg}
              width={860}
              weight={650}
              anchor="middle"
              typing={typing}
            />
          </>
        ))}
    </>
  );
}

function comparison_card(k: Classic): ReactNode {
  const p = k.c.params;
  const b = k.lay.top;
  const x = k.lay.panel_height;
  const items = p.items.slice(0, 4);
  const columns = Math.max(1, Math.min(4, items.length));
  const width = (1056 - 22 * (columns - 1)) / columns;
  const w = k.lay.scale;
  return (
    <>
      {k.heading(b + 52)}
      {items.map((item, i) => {
        const xi = 72 + i * (width + 22);
        return (
          <g key={i}>
            {k.wrap(i, 0.2, (typing) => (
              <>
                {k.panel(xi, b + 100, width, x - 115)}
                <rect
                  x={xi + 20}
                  y={b + 125}
                  width={width - 40}
                  height={4}
                  rx={2}
                  fill={i === columns - 1 ? p.accent : k.pal.secondary}
                />
                <TemplateText
                  text={item.label}
                  x={xi + 36}
                  y={b + 198}
                  size={35 * w}
                  width={width - 72}
                  color={k.pal.ink}
                  weight={650}
                  typing={typing}
                />
                <TemplateText
                  text={item.detail}
                  x={xi + 36}
                  y={b + 267}
                  size={28 * w}
                  width={width - 72}
                  color={k.pal.muted}
                  maxLines={7}
                  typing={typing}
                />
                {item.value > 0 && (
                  <text x={xi + 36} y={b + x - 40} fontSize={54} fill={p.accent} fontWeight={700}>
                    {format_number(item.value, p.decimals)}
                  </text>
                )}
              </>
            ))}
          </g>
        );
      })}
    </>
  );
}

function steps(k: Classic): ReactNode {
  const p = k.c.params;
  const flow = k.c.templateId === "flow-steps";
  const b = k.lay.top;
  const x = k.lay.panel_height;
  const n = k.lay.count;
  const w = k.lay.scale;
  const track_progress = k.progress(0, 0.2, Math.max(0.6, n * p.motion.stagger));
  if (!k.lay.portrait) {
    const yt = b + 260;
    const step = 800 / Math.max(1, n - 1);
    const label_width = Math.min(250, Math.max(110, step - 28));
    return (
      <>
        {k.heading(b + 65)}
        <line x1={200} y1={yt} x2={1000} y2={yt} stroke={k.pal.line} strokeWidth={3} />
        <path
          d={`M200 ${yt} H1000`}
          stroke={p.accent}
          strokeWidth={3}
          fill="none"
          {...dash_by_length(800, track_progress)}
        />
        {p.items.map((item, i) => {
          const cx = 200 + i * step;
          return (
            <g key={i}>
              {k.wrap(i, 0.3, (typing) => (
                <>
                  <circle cx={cx} cy={yt} r={flow ? 30 : 10} fill={p.accent} />
                  {flow && (
                    <text
                      x={cx}
                      y={yt + 10}
                      fontSize={27}
                      fill={k.pal.bg}
                      fontWeight={700}
                      textAnchor="middle"
                    >
                      {i + 1}
                    </text>
                  )}
                  <TemplateText
                    text={item.label}
                    x={cx}
                    y={yt + 82}
                    size={Math.min(30, 850 / n / 4) * w}
                    color={k.pal.ink}
                    width={label_width}
                    anchor="middle"
                    typing={typing}
                  />
                  <TemplateText
                    text={item.detail}
                    x={cx}
                    y={yt + 130}
                    size={23}
                    color={k.pal.muted}
                    width={label_width}
                    anchor="middle"
                    maxLines={3}
                    typing={typing}
                  />
                </>
              ))}
            </g>
          );
        })}
      </>
    );
  }
  const yt = b + 180;
  const step = (x - 270) / Math.max(1, n - 1);
  const length = (n - 1) * step;
  return (
    <>
      {k.heading(b + 65)}
      <line x1={170} y1={yt} x2={170} y2={yt + length} stroke={k.pal.line} strokeWidth={4} />
      <path
        d={`M170 ${yt} V${yt + length}`}
        stroke={p.accent}
        strokeWidth={4}
        fill="none"
        {...dash_by_length(length, track_progress)}
      />
      {p.items.map((item, i) => {
        const cy = yt + i * step;
        return (
          <g key={i}>
            {k.wrap(i, 0.3, (typing) => (
              <>
                <circle cx={170} cy={cy} r={flow ? 30 : 12} fill={p.accent} />
                {flow && (
                  <text
                    x={170}
                    y={cy + 10}
                    fontSize={27}
                    fill={k.pal.bg}
                    fontWeight={700}
                    textAnchor="middle"
                  >
                    {i + 1}
                  </text>
                )}
                <TemplateText
                  text={item.label}
                  x={250}
                  y={cy}
                  size={38 * w}
                  color={k.pal.ink}
                  width={770}
                  maxLines={1}
                  typing={typing}
                />
                <TemplateText
                  text={item.detail}
                  x={250}
                  y={cy + 48}
                  size={30}
                  color={k.pal.muted}
                  width={770}
                  maxLines={2}
                  typing={typing}
                />
              </>
            ))}
          </g>
        );
      })}
    </>
  );
}

function counters(k: Classic): ReactNode {
  const p = k.c.params;
  const id = k.c.templateId;
  const ring = id === "progress-ring";
  const cx = ring ? 365 : 600;
  const cy = k.H / 2;
  const w = k.lay.scale;
  const fraction = k.counter_fraction();
  const circumference = 2 * Math.PI * 142;
  const trend = `M200 ${cy + 150} l90 -6 l80 -8 l100 6 l120 -25 l130 -8 l100 -21 l170 -32`;
  return (
    <>
      {k.wrap(
        0,
        0,
        ring ? (
          <>
            {k.panel()}
            <circle cx={cx} cy={cy} r={142} fill="none" stroke={k.pal.line} strokeWidth={17} />
            <circle
              cx={cx}
              cy={cy}
              r={142}
              fill="none"
              stroke={p.accent}
              strokeWidth={17}
              strokeLinecap="round"
              transform={`rotate(-90 ${cx} ${cy})`}
              strokeDasharray={`${clamp(p.value / 100) * fraction * circumference} ${circumference}`}
            />
          </>
        ) : (
          <rect
            x={120}
            y={cy - 190}
            width={960}
            height={365}
            rx={p.radius}
            fill={k.pal.panel}
            stroke={k.pal.line}
          />
        ),
      )}
      {k.wrap(0, 0.12, (typing) => (
        <TemplateText
          text={`${p.prefix}${k.counter_text()}${p.suffix}`}
          x={cx}
          y={cy + 35}
          size={(ring ? 76 : 105) * w}
          color={k.pal.ink}
          weight={750}
          width={1000}
          anchor="middle"
          maxLines={1}
          typing={typing}
        />
      ))}
      {k.wrap(0, 0.38, (typing) => (
        <>
          <TemplateText
            text={p.text}
            x={ring ? 595 : cx}
            y={cy + (ring ? -20 : -110)}
            size={33}
            color={k.pal.muted}
            width={480}
            anchor={ring ? "start" : "middle"}
            typing={typing}
          />
          <TemplateText
            text={p.subtitle}
            x={ring ? 595 : cx}
            y={cy + (ring ? 36 : 107)}
            size={23}
            color={k.pal.muted}
            width={480}
            anchor={ring ? "start" : "middle"}
            typing={typing}
          />
        </>
      ))}
      {id === "revenue-counter" && (
        <path
          d={trend}
          stroke={p.accent}
          strokeWidth={2}
          fill="none"
          {...dash_drawn(trend, fraction)}
        />
      )}
    </>
  );
}

function charts(k: Classic): ReactNode {
  const p = k.c.params;
  const line = k.c.templateId === "line-chart";
  const b = k.lay.top;
  const x = k.lay.panel_height;
  const n = k.lay.count;
  const largest = Math.max(1, ...p.items.map((item) => item.value));
  const y0 = b + x - 88;
  const plot = x - 220;
  const step = 900 / Math.max(1, line ? n - 1 : n);
  const bar_width = Math.min(105, step * 0.55);
  const points = p.items.map((item, i) => [
    (line ? 150 : 180) + i * step,
    y0 - (item.value / largest) * plot,
  ]);
  const polyline = points.map(([px, py], i) => `${i === 0 ? "M" : "L"}${px} ${py}`).join(" ");
  const area =
    points.length > 0
      ? `M150 ${y0} ${points.map(([px, py]) => `L${px} ${py}`).join(" ")} L${points[points.length - 1][0]} ${y0} Z`
      : "";
  return (
    <>
      {k.wrap(
        0,
        0,
        <>
          {k.panel()}
          {[0, 0.25, 0.5, 0.75, 1].map((g, i) => (
            <g key={g}>
              <line
                x1={150}
                y1={y0 - plot * g}
                x2={1065}
                y2={y0 - plot * g}
                stroke={k.pal.line}
                strokeDasharray={i === 0 ? undefined : "4 5"}
              />
              <text x={133} y={y0 - plot * g + 5} fontSize={15} fill={k.pal.muted} textAnchor="end">
                {Math.round(largest * g)}
              </text>
            </g>
          ))}
        </>,
      )}
      {k.heading()}
      {line && points.length > 0 && (
        <>
          <path d={area} fill={p.accent} opacity={0.07 * k.progress(0, 0.35)} />
          <path
            d={polyline}
            fill="none"
            stroke={p.accent}
            strokeWidth={5}
            strokeLinejoin="round"
            {...dash_drawn(polyline, k.progress(0, 0.22, p.motion.counterDuration))}
          />
        </>
      )}
      {p.items.map((item, i) => {
        const [px, py] = points[i];
        const z = k.progress(i, 0.25, p.motion.counterDuration);
        const label_x = line ? px : px + bar_width / 2;
        return (
          <g key={i}>
            {line ? (
              <circle
                cx={px}
                cy={py}
                r={6 * k.progress(i, 0.3)}
                fill={p.accent}
                stroke={k.pal.panel}
                strokeWidth={3}
              />
            ) : (
              <rect
                x={px}
                y={y0 - (y0 - py) * z}
                width={bar_width}
                height={(y0 - py) * z}
                rx={6}
                fill={item.value === largest ? p.accent : k.pal.secondary}
              />
            )}
            {k.wrap(i, 0.4, (typing) => (
              <>
                <TemplateText
                  text={item.label}
                  x={label_x}
                  y={y0 + 31}
                  size={Math.min(22, 165 / n)}
                  color={k.pal.muted}
                  width={step - 12}
                  anchor="middle"
                  maxLines={1}
                  typing={typing}
                />
                <text x={label_x} y={py - 14} fontSize={24} fill={k.pal.ink} textAnchor="middle">
                  {line ? format_number(item.value, p.decimals) : Math.round(item.value * z)}
                </text>
              </>
            ))}
          </g>
        );
      })}
      {k.source_line()}
    </>
  );
}

const DONUT_COLOURS = ["#d9a582", "#959cc4", "#7ba298", "#aa8974", "#8a99ba", "#9ac592"];

function donut_chart(k: Classic): ReactNode {
  const p = k.c.params;
  const b = k.lay.top;
  const total = Math.max(
    1,
    p.items.reduce((sum, item) => sum + item.value, 0),
  );
  const colours = [p.accent, k.pal.secondary, ...DONUT_COLOURS];
  const circumference = 2 * Math.PI * 143;
  let start = 0;
  return (
    <>
      {k.wrap(0, 0, k.panel())}
      {k.heading()}
      <circle cx={350} cy={b + 330} r={143} fill="none" stroke={k.pal.line} strokeWidth={55} />
      {p.items.map((item, i) => {
        const share = item.value / total;
        const from = start;
        start += share;
        const grown = k.progress(i, 0.22, p.motion.counterDuration);
        const colour = colours[i % colours.length];
        return (
          <g key={i}>
            <circle
              cx={350}
              cy={b + 330}
              r={143}
              fill="none"
              stroke={colour}
              strokeWidth={55}
              transform={`rotate(-90 350 ${b + 330})`}
              strokeDasharray={`${Math.max(0, share * grown - 0.004) * circumference} ${circumference}`}
              strokeDashoffset={-from * circumference}
            />
            {k.wrap(i, 0.3, (typing) => (
              <>
                <rect x={640} y={b + 160 + 43 * i} width={12} height={12} rx={3} fill={colour} />
                <TemplateText
                  text={item.label}
                  x={670}
                  y={b + 173 + 43 * i}
                  size={23}
                  color={k.pal.ink}
                  width={265}
                  maxLines={1}
                  typing={typing}
                />
                <text x={1050} y={b + 173 + 43 * i} fontSize={24} fill={k.pal.ink} textAnchor="end">
                  {`${Math.round(share * 100 * grown)}%`}
                </text>
              </>
            ))}
          </g>
        );
      })}
      {k.wrap(
        0,
        0.4,
        <>
          <text
            x={350}
            y={b + 328}
            fontSize={63}
            fill={k.pal.ink}
            fontWeight={700}
            textAnchor="middle"
          >
            {format_number(total, p.decimals)}
          </text>
          <text x={350} y={b + 369} fontSize={22} fill={k.pal.muted} textAnchor="middle">
            {drawn_words(p).total}
          </text>
        </>,
      )}
      {k.source_line()}
    </>
  );
}

function picture_card(k: Classic): ReactNode {
  const p = k.c.params;
  const browser = k.c.templateId === "browser-card";
  const b = k.lay.top;
  const x = k.lay.panel_height;
  const top = browser ? b + 58 : b + 42;
  const height = x - 175;
  return (
    <>
      {k.wrap(0, 0, k.panel())}
      {browser &&
        k.wrap(
          0,
          0,
          <>
            <line x1={72} x2={1128} y1={b + 50} y2={b + 50} stroke={k.pal.line} />
            {["#ef958d", "#dfbe75", "#98bf94"].map((colour, i) => (
              <circle key={colour} cx={100 + 18 * i} cy={b + 26} r={5} fill={colour} />
            ))}
            <text x={605} y={b + 32} fontSize={16} fill={k.pal.muted} textAnchor="middle">
              {p.source || drawn_words(p).productDemo}
            </text>
          </>,
        )}
      {k.wrap(
        0,
        0.16,
        <>
          <rect x={102} y={top} width={996} height={height} rx={10} fill={k.pal.line} />
          {k.c.imageUrl ? (
            <image
              href={k.c.imageUrl}
              x={102}
              y={top}
              width={996}
              height={height}
              preserveAspectRatio="xMidYMid meet"
            />
          ) : (
            <>
              <rect
                x={435}
                y={top + 40}
                width={330}
                height={height - 80}
                rx={14}
                fill={k.pal.panel}
              />
              <path
                d={`M470 ${top + height - 70} l80 -95 l70 52 l90 -140`}
                stroke={k.pal.secondary}
                strokeWidth={8}
                fill="none"
              />
              <text
                x={600}
                y={top + height / 2}
                fontSize={27}
                fill={k.pal.muted}
                textAnchor="middle"
              >
                {drawn_words(p).chooseImage}
              </text>
            </>
          )}
        </>,
      )}
      {k.wrap(0, 0.4, (typing) => (
        <>
          <TemplateText
            text={p.text}
            x={112}
            y={b + x - 97}
            size={33}
            color={k.pal.ink}
            weight={650}
            typing={typing}
          />
          <TemplateText
            text={p.subtitle}
            x={112}
            y={b + x - 61}
            size={22}
            color={k.pal.muted}
            typing={typing}
          />
        </>
      ))}
      {!browser && k.source_line()}
    </>
  );
}

function chat_bubbles(k: Classic): ReactNode {
  const p = k.c.params;
  const b = k.lay.top;
  const row = Math.min(k.lay.portrait ? 150 : 112, (k.lay.panel_height - 110) / k.lay.count);
  return (
    <>
      {k.heading(b + 30)}
      {p.items.map((item, i) => {
        const odd = i % 2 === 1;
        const bx = odd ? 380 : 95;
        const by = b + 75 + i * row;
        return (
          <g key={i}>
            {k.wrap(i, 0.3, (typing) => (
              <>
                <rect
                  x={bx}
                  y={by}
                  width={720}
                  height={row - 17}
                  rx={24}
                  fill={odd ? p.accent : k.pal.panel}
                  stroke={k.pal.line}
                />
                <TemplateText
                  text={item.label}
                  x={bx + 30}
                  y={by + 40}
                  size={29 * k.lay.scale}
                  color={odd ? k.pal.bg : k.pal.ink}
                  width={660}
                  maxLines={2}
                  typing={typing}
                />
              </>
            ))}
          </g>
        );
      })}
    </>
  );
}

const DRAWINGS: Record<string, (k: Classic) => ReactNode> = {
  "lower-third": lower_third,
  "speaker-card": speaker_card,
  emphasis: (k) => emphasis_or_typewriter(k, false),
  typewriter: (k) => emphasis_or_typewriter(k, true),
  "quote-card": (k) => quote_or_post(k, false),
  "social-post": (k) => quote_or_post(k, true),
  title: (k) => title_or_news(k, false),
  "news-card": (k) => title_or_news(k, true),
  "numbered-points": list_rows,
  checklist: list_rows,
  "chapter-overview": list_rows,
  "recap-cta": list_rows,
  "comparison-card": comparison_card,
  "flow-steps": steps,
  "timeline-milestones": steps,
  "stat-counter": counters,
  "revenue-counter": counters,
  "progress-ring": counters,
  "bar-chart": charts,
  "line-chart": charts,
  "donut-chart": donut_chart,
  "evidence-card": picture_card,
  "browser-card": picture_card,
  "chat-bubbles": chat_bubbles,
};

/** The content of a classic template, or null for an id the family does not know. */
export function draw_classic(c: DrawContext): ReactNode | null {
  const drawing = DRAWINGS[c.templateId];
  return drawing ? drawing(new Classic(c)) : null;
}
