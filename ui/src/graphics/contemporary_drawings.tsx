// The contemporary family: elastic type, a before-and-after window and a card of metrics, timed
// in units of a sixth of the animation's active time.

import type { ReactNode } from "react";

import {
  is_portrait,
  type DrawContext,
  type FamilyDrawing,
  type ImageSource,
} from "./drawing_context";
import { drawn_words } from "./drawn_words";
import { fit_box, Lines, TextBox, type BoxStyle } from "./family_text";
import { clamp } from "./motion_timing";
import { char_count, format_number, limit_lines, wrap_lines_compact } from "./text_layout";

const CONTEMPORARY = new Set(["motion-elastic", "motion-wipe", "motion-metrics"]);

export function is_contemporary(template_id: string): boolean {
  return CONTEMPORARY.has(template_id);
}

const BOX: BoxStyle = { lineHeight: 1.12, baseline: 0.88, letterSpacing: -0.035, smallest: 14 };
const LIGHT = "#f5f3fb";

export interface ContemporaryClock {
  /** Time in the family's units since the delay. */
  q: number;
  m(start?: number, span?: number): number;
  h(start?: number, span?: number): number;
}

export function contemporary_clock(c: DrawContext): ContemporaryClock {
  const motion = c.params.motion;
  const unit = Math.max(0.04, (c.duration - motion.delay - motion.exitDuration) / 5.9);
  const q = (c.frame / c.fps - motion.delay) / unit;
  const none = motion.entrance === "none";
  const share = (start: number, span: number) =>
    clamp((q - start) / Math.max(0.01, (span * motion.enterDuration) / 0.75));
  const a = motion.easing === "snappy" ? 6 : 8;
  const settle = 1 - Math.exp(-a) * Math.cos(11);
  return {
    q,
    m: (start = 0, span = 0.8) => (none ? 1 : 1 - (1 - share(start, span)) ** 3),
    h: (start = 0, span = 1.2) => {
      if (none) return 1;
      const c = share(start, span);
      if (c === 0 || c === 1) return c;
      return (1 - Math.exp(-a * c) * Math.cos(11 * c)) / settle;
    },
  };
}

/** The divider's share of the window's width in `motion-wipe`. */
export function wipe_divider(c: DrawContext, q: number): number {
  const motion = c.params.motion;
  if (motion.entrance === "none") return 1;
  const ease = (value: number) => 1 - (1 - clamp(value)) ** 3;
  if (q < 3.5) return 0.68 * ease((q - 1.1) / motion.counterDuration);
  return 0.68 + 0.32 * ease((q - 4.05) / 0.85);
}

class Contemporary {
  readonly H: number;
  readonly portrait: boolean;
  readonly band: number;
  readonly clock: ContemporaryClock;

  constructor(readonly c: DrawContext) {
    this.H = c.height;
    this.portrait = is_portrait(c.height);
    this.band = this.portrait ? 1660 : 675;
    this.clock = contemporary_clock(c);
  }

  m(start?: number, span?: number) {
    return this.clock.m(start, span);
  }

  h(start?: number, span?: number) {
    return this.clock.h(start, span);
  }

  id(name: string): string {
    return `${this.c.uid}-${name}`;
  }

  /** Landscape or portrait value. */
  pick<T>(portrait: T, landscape: T): T {
    return this.portrait ? portrait : landscape;
  }

  box(
    text: string,
    x: number,
    y: number,
    width: number,
    height: number,
    size = 40,
    color = LIGHT,
    weight = 600,
  ): ReactNode {
    return (
      <TextBox
        text={text}
        x={x}
        y={y}
        width={width}
        height={height}
        size={size}
        color={color}
        weight={weight}
        style={BOX}
        fontScale={this.c.params.fontScale}
      />
    );
  }

  source(colour: string): ReactNode {
    const source = this.c.params.source;
    if (source === "") return null;
    return (
      <g opacity={this.m(0.9)}>{this.box(source, 80, this.band - 48, 1040, 32, 17, colour, 450)}</g>
    );
  }
}

/** The built-in before or after picture, drawn when the project gives no image. */
function illustration(
  k: Contemporary,
  after: boolean,
  x: number,
  y: number,
  width: number,
  height: number,
): ReactNode {
  const gradient = k.id(`art-${after}`);
  const outline = (colour: string) => ({ fill: "none", stroke: colour, strokeWidth: 4 });
  return (
    <svg
      x={x}
      y={y}
      width={width}
      height={height}
      viewBox="0 0 1000 550"
      preserveAspectRatio="xMidYMid slice"
    >
      <defs>
        <linearGradient id={gradient} x1={0} y1={0} x2={1} y2={1}>
          <stop offset={0} stopColor={after ? "#dcc9ff" : "#eef0f1"} />
          <stop offset={1} stopColor={after ? "#9ecac8" : "#d2d7da"} />
        </linearGradient>
      </defs>
      <rect width={1000} height={550} fill={`url(#${gradient})`} />
      <circle cx={720} cy={158} r={116} {...(after ? { fill: "#ffb098" } : outline("#a3adb3"))} />
      <path
        d="M0 475 L285 160 L570 475 Z"
        {...(after ? { fill: "#555681" } : outline("#8e9da5"))}
      />
      <path
        d="M410 550 L722 300 L1000 550Z"
        {...(after ? { fill: "#2b5861" } : outline("#8e9da5"))}
      />
      <rect
        x={295}
        y={319}
        width={370}
        height={150}
        rx={75}
        {...(after ? { fill: "#ff936d" } : outline("#a3adb3"))}
      />
      <line
        x1={0}
        x2={1000}
        y1={490}
        y2={490}
        stroke={after ? "#354d64" : "#a4afb5"}
        strokeWidth={6}
      />
      <circle cx={792} cy={432} r={27} {...(after ? { fill: "#eff5c3" } : outline("#a3adb3"))} />
    </svg>
  );
}

function picture(
  k: Contemporary,
  source: ImageSource | undefined,
  after: boolean,
  x: number,
  y: number,
  width: number,
  height: number,
): ReactNode {
  if (!source) return illustration(k, after, x, y, width, height);
  return (
    <image
      href={source.url}
      x={x}
      y={y}
      width={width}
      height={height}
      preserveAspectRatio="xMidYMid meet"
    />
  );
}

function wipe(k: Contemporary): ReactNode {
  const p = k.c.params;
  const top = k.pick(385, 174);
  const height = k.pick(1060, 405);
  const open = k.m(0.15, 1.1);
  const share = wipe_divider(k.c, k.clock.q);
  const divider = 80 + 1040 * share;
  const middle = top + height / 2;
  const before_source = k.c.imageUrl ? { url: k.c.imageUrl, width: 0, height: 0 } : undefined;
  const after_source = p.secondImageAssetId ? k.c.imageSources?.[p.secondImageAssetId] : undefined;
  const labels = k.m(0.5);
  const pill = (x: number, label: string, opacity: number) => (
    <g opacity={opacity}>
      <rect x={x} y={top + 24} width={160} height={51} rx={25} fill="#11121b" opacity={0.9} />
      <text
        x={x + 80}
        y={top + 24 + 33}
        fontSize={23}
        fontWeight={650}
        fill={LIGHT}
        textAnchor="middle"
      >
        {label}
      </text>
    </g>
  );
  return (
    <>
      <defs>
        <clipPath id={k.id("window")}>
          <rect
            x={80}
            y={top + ((1 - open) * height) / 2}
            width={1040}
            height={height * open}
            rx={28}
          />
        </clipPath>
        <clipPath id={k.id("after")}>
          <rect x={80} y={top} width={1040 * share} height={height} />
        </clipPath>
      </defs>
      <g opacity={k.m()}>
        {k.box(p.text, 80, k.pick(96, 40), 1040, k.pick(180, 78), k.pick(76, 54), LIGHT, 800)}
        {k.box(p.subtitle, 82, k.pick(277, 120), 1000, 58, 24, "#a7abbf", 450)}
      </g>
      <g clipPath={`url(#${k.id("window")})`}>
        <rect x={80} y={top} width={1040} height={height} fill="#17212b" />
        {picture(k, before_source, false, 80, top, 1040, height)}
        <g clipPath={`url(#${k.id("after")})`}>
          {picture(k, after_source, true, 80, top, 1040, height)}
        </g>
      </g>
      {share > 0 && share < 1 && (
        <g opacity={k.m(0.75)}>
          <line
            x1={divider}
            x2={divider}
            y1={top}
            y2={top + height}
            stroke="#faf8ff"
            strokeWidth={4}
          />
          <circle cx={divider} cy={middle} r={26} fill="#faf8ff" />
          <path
            d={`M${divider - 7} ${middle - 6} l-6 6 l6 6 M${divider + 7} ${middle - 6} l6 6 l-6 6`}
            fill="none"
            stroke="#191923"
            strokeWidth={2.5}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </g>
      )}
      {pill(104, p.items[1]?.label ?? drawn_words(p).after, labels * clamp((share * 1040) / 200))}
      {pill(
        80 + 1040 - 184,
        p.items[0]?.label ?? drawn_words(p).before,
        labels * clamp(((1 - share) * 1040) / 200),
      )}
      <rect
        x={80}
        y={top}
        width={1040}
        height={height}
        rx={28}
        fill="none"
        stroke="#ffffff"
        strokeOpacity={0.18}
        opacity={open}
      />
      <line
        x1={80}
        x2={80 + 1040 * k.m(0.7)}
        y1={top + height + 22}
        y2={top + height + 22}
        stroke={p.accent}
        strokeWidth={3}
      />
      {k.source("#969bb1")}
    </>
  );
}

const STAR = "M0 -42 V42 M-42 0 H42 M-30 -30 L30 30 M-30 30 L30 -30";

function elastic(k: Contemporary): ReactNode {
  const p = k.c.params;
  const ink = "#191923";
  const box_height = k.pick(700, 324);
  let size = k.pick(154, 146) * p.fontScale;
  let lines = wrap_lines_compact(p.text, size, 950);
  while (lines.length * size * 1.08 > box_height && size > 25) {
    size -= 1;
    lines = wrap_lines_compact(p.text, size, 950);
  }
  lines = limit_lines(lines, Math.max(1, Math.floor(box_height / (1.08 * size))));
  const top = k.pick(380, 166);
  const step = Math.max(0.12, p.motion.stagger);
  const star = k.h(0.65);
  return (
    <>
      <defs>
        <clipPath id={k.id("elastic-lines")}>
          <rect x={65} y={top - 60} width={1080} height={box_height + 160} />
        </clipPath>
      </defs>
      <g opacity={k.m()}>
        {k.box(p.subtitle, 82, k.pick(205, 68), 870, k.pick(96, 52), 27, ink, 500)}
        <line
          x1={82}
          x2={82 + 1036 * k.m(0.15)}
          y1={k.pick(321, 135)}
          y2={k.pick(321, 135)}
          stroke={ink}
          strokeWidth={2}
        />
      </g>
      <g clipPath={`url(#${k.id("elastic-lines")})`}>
        {lines.map((line, i) => {
          const start = 0.18 + i * step;
          const a = k.h(start);
          const line_top = top + 1.08 * size * i;
          const pivot_y = line_top + size / 2;
          const sx = 1 + 0.36 * Math.sin((1 - clamp(a)) * Math.PI);
          const sy = Math.max(0.08, a);
          const last = i === lines.length - 1;
          return (
            <g
              key={i}
              opacity={k.m(start, 0.3)}
              transform={`translate(600 ${pivot_y}) scale(${sx} ${sy}) translate(-600 ${-pivot_y})`}
            >
              {last && (
                <rect
                  x={72}
                  y={line_top - 5}
                  width={1040 * k.m(0.25 + i * step, 0.9)}
                  height={1.12 * size}
                  rx={0.14 * size}
                  fill={p.accent}
                  transform={`rotate(-2.4 600 ${pivot_y})`}
                />
              )}
              <text
                x={100}
                y={line_top + 0.86 * size}
                fontSize={size}
                fontWeight={900}
                letterSpacing={-0.065 * size}
                fill={ink}
              >
                {line}
              </text>
            </g>
          );
        })}
      </g>
      <g
        opacity={k.m(0.85)}
        transform={`translate(1047 ${k.pick(1290, 555)}) rotate(${(1 - star) * 100}) scale(${Math.max(0.01, star)})`}
      >
        <path d={STAR} stroke={ink} strokeWidth={12} strokeLinecap="round" fill="none" />
      </g>
      {k.source(ink)}
    </>
  );
}

function metrics(k: Contemporary): ReactNode {
  const p = k.c.params;
  const cards: [number, number, number, number][] = k.portrait
    ? [
        [80, 370, 1040, 650],
        [80, 1040, 510, 430],
        [610, 1040, 510, 430],
      ]
    : [
        [80, 225, 630, 358],
        [730, 225, 390, 170],
        [730, 415, 390, 168],
      ];
  const step = Math.max(0.14, p.motion.stagger);
  return (
    <>
      <defs>
        <linearGradient id={k.id("hero")} x1={0} y1={0} x2={1} y2={1}>
          <stop offset={0} stopColor="#9b86ef" />
          <stop offset={0.52} stopColor="#bc9de6" />
          <stop offset={1} stopColor={p.accent} />
        </linearGradient>
        <linearGradient id={k.id("small")} x1={0} y1={0} x2={0} y2={1}>
          <stop offset={0} stopColor="#2c2c45" />
          <stop offset={1} stopColor="#1c1d30" />
        </linearGradient>
      </defs>
      <g opacity={k.m()}>
        {k.box(p.text, 80, k.pick(116, 46), 1040, k.pick(167, 90), k.pick(78, 60), LIGHT, 800)}
        {k.box(p.subtitle, 84, k.pick(295, 156), 1000, 51, 25, "#a4a5be", 450)}
      </g>
      {p.items.slice(0, 3).map((item, i) => {
        const [x, y, width, height] = cards[i];
        const hero = i === 0;
        const start = 0.2 + i * step;
        const pop = k.h(start, 1);
        const counted = k.m(0.52 + i * step, p.motion.counterDuration);
        const scale = Math.max(0.05, 0.82 + 0.18 * pop);
        const cx = x + width / 2;
        const cy = y + height / 2;
        const pad = !k.portrait && !hero ? 28 : 38;
        const text = hero ? "#202033" : "#f4f1fd";
        const label_size = k.portrait ? 38 : hero ? 31 : 23;
        const shown = format_number(item.value * counted, p.decimals);
        let number_size = (k.portrait ? (hero ? 172 : 94) : hero ? 142 : 61) * p.fontScale;
        while (char_count(shown) * number_size * 0.61 > width - 2 * pad && number_size > 25)
          number_size -= 1;
        const baseline = y + (k.portrait ? (hero ? 400 : 252) : hero ? 219 : 115);
        const unit_size = k.portrait ? 30 : hero ? 26 : 21;
        const unit_y = y + height - (k.portrait ? 104 : hero ? 69 : 43);
        const label = fit_box(item.label, width - 2 * pad, label_size * 1.3, label_size, 1.12, 14);
        return (
          <g
            key={i}
            opacity={k.m(start, 0.4)}
            transform={`translate(0 ${(1 - pop) * 65}) translate(${cx} ${cy}) scale(${scale}) translate(${-cx} ${-cy})`}
          >
            <rect
              x={x}
              y={y}
              width={width}
              height={height}
              rx={26}
              fill={`url(#${k.id(hero ? "hero" : "small")})`}
              stroke={hero ? "#d8b8ed" : "#3c3c55"}
            />
            {hero && (
              <g
                transform={`translate(${x + width - 120} ${y + height - 100})`}
                stroke="#202033"
                strokeWidth={2}
                fill="none"
                opacity={0.16}
              >
                <ellipse rx={95} ry={55} transform="rotate(35)" />
                <ellipse rx={95} ry={55} transform="rotate(-35)" />
                <circle r={9} fill="#202033" />
              </g>
            )}
            <Lines
              lines={label.lines.slice(0, 1)}
              x={x + pad}
              y={y + pad + 0.9 * label_size}
              size={label_size}
              color={text}
              weight={550}
            />
            <text
              x={x + pad}
              y={baseline}
              fontSize={number_size}
              fontWeight={750}
              letterSpacing={-0.05 * number_size}
              fill={text}
              style={{ fontVariantNumeric: "tabular-nums" }}
            >
              {shown}
            </text>
            <text x={x + pad} y={unit_y} fontSize={unit_size} fill={text} opacity={0.8}>
              {item.detail || p.suffix}
            </text>
          </g>
        );
      })}
      {k.source("#9696ac")}
    </>
  );
}

const DRAWINGS: Record<string, (k: Contemporary) => ReactNode> = {
  "motion-wipe": wipe,
  "motion-elastic": elastic,
  "motion-metrics": metrics,
};

const BACKGROUNDS: Record<string, string> = {
  "motion-wipe": "#11121b",
  "motion-elastic": "#f0f0e9",
  "motion-metrics": "#11111c",
};

export function draw_contemporary(c: DrawContext): FamilyDrawing {
  const k = new Contemporary(c);
  return {
    background:
      c.params.mode === "full" ? (
        <rect width={1200} height={k.H} fill={BACKGROUNDS[c.templateId]} />
      ) : null,
    content: <g transform={`translate(0 ${(k.H - k.band) / 2})`}>{DRAWINGS[c.templateId](k)}</g>,
  };
}
