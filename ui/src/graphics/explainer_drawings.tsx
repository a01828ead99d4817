// The explainer family: paper cards, chains and rows that tell a point step by step, each step
// on the family's own clock of a quarter of the animation's active time.

import type { ReactNode } from "react";

import { dash_drawn } from "./dash";
import { is_portrait, type DrawContext, type FamilyDrawing } from "./drawing_context";
import { FAMILY_FONT, fit_box, TextBox, type BoxStyle } from "./family_text";
import { timed_progress } from "./motion_timing";

const EXPLAINER = new Set([
  "signature-nameplate",
  "signature-contrast",
  "signature-cause",
  "signature-roadmap",
  "signature-source",
  "signature-takeaways",
]);

export function is_explainer(template_id: string): boolean {
  return EXPLAINER.has(template_id);
}

const PAPER = "#f2efe6";
const INK = "#181b1d";
const BOX: BoxStyle = { lineHeight: 1.22, baseline: 0.9, letterSpacing: -0.025, smallest: 12 };

function index_label(i: number): string {
  return String(i + 1).padStart(2, "0");
}

class Explainer {
  readonly H: number;
  readonly portrait: boolean;
  readonly band: number;
  readonly unit: number;
  readonly step: number;

  constructor(readonly c: DrawContext) {
    const motion = c.params.motion;
    this.H = c.height;
    this.portrait = is_portrait(c.height);
    this.band = this.portrait ? 1440 : 675;
    this.unit = Math.min(1, Math.max(0.05, (c.duration - motion.delay - motion.exitDuration) / 4));
    this.step = Math.max(0.12, motion.stagger) * 1.25;
  }

  /** Progress of a step that starts `begin` time units after the delay and lasts `span` units. */
  e(begin = 0, span = this.c.params.motion.enterDuration): number {
    const motion = this.c.params.motion;
    if (motion.entrance === "none") return 1;
    return timed_progress(
      this.c.frame,
      this.c.fps,
      motion.delay + begin * this.unit,
      span * this.unit,
      motion.easing,
    );
  }

  id(name: string): string {
    return `${this.c.uid}-${name}`;
  }

  box(
    text: string,
    x: number,
    y: number,
    width: number,
    height: number,
    size = 48,
    color = INK,
    weight = 650,
    centred = false,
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
        centred={centred}
        style={BOX}
        fontScale={this.c.params.fontScale}
      />
    );
  }

  background(colour = PAPER): ReactNode {
    return this.c.params.mode === "full" ? (
      <rect width={1200} height={this.H} fill={colour} />
    ) : null;
  }

  header(colour = INK): ReactNode {
    const p = this.c.params;
    return (
      <g opacity={this.e()}>
        {this.box(p.subtitle, 80, 38, 1000, 36, 20, colour, 500)}
        {this.box(
          p.text,
          80,
          95,
          1040,
          this.portrait ? 165 : 112,
          this.portrait ? 73 : 57,
          colour,
          800,
        )}
      </g>
    );
  }

  source(colour = "#77786f"): ReactNode {
    const source = this.c.params.source;
    if (source === "") return null;
    return (
      <g opacity={this.e(0.8)}>{this.box(source, 80, this.band - 54, 1040, 42, 17, colour, 450)}</g>
    );
  }

  dash_line(d: string, progress: number, colour: string, width = 3): ReactNode {
    return (
      <path
        d={d}
        fill="none"
        stroke={colour}
        strokeWidth={width}
        strokeLinecap="round"
        {...dash_drawn(d, progress)}
      />
    );
  }
}

function cause(x: Explainer): ReactNode {
  const p = x.c.params;
  const n = p.items.length;
  const portrait = x.portrait;
  const width = portrait ? 840 : (1040 - 38 * (n - 1)) / n;
  const height = portrait ? Math.min(250, 950 / n - 28) : 285;
  const node = (i: number): [number, number] =>
    portrait ? [180, 330 + i * (height + 70)] : [80 + i * (width + 38), 282];
  return (
    <>
      <defs>
        <radialGradient id={x.id("halo")}>
          <stop offset={0} stopColor={p.accent} stopOpacity={0.18} />
          <stop offset={1} stopColor={p.accent} stopOpacity={0} />
        </radialGradient>
      </defs>
      <ellipse
        cx={900}
        cy={0.65 * x.band}
        rx={530}
        ry={portrait ? 600 : 280}
        fill={`url(#${x.id("halo")})`}
      />
      {x.header("#f0f4ef")}
      {p.items.slice(0, -1).map((_, i) => {
        const [nx, ny] = node(i);
        const [mx, my] = node(i + 1);
        const from: [number, number] = portrait
          ? [600, ny + height]
          : [nx + width, ny + height / 2];
        const to: [number, number] = portrait ? [600, my] : [mx, my + height / 2];
        const drawn = x.e(0.38 + i * x.step, 0.8);
        return (
          <g key={`c${i}`}>
            {x.dash_line(`M${from[0]} ${from[1]} L${to[0]} ${to[1]}`, drawn, p.accent)}
            {drawn > 0 && drawn < 1 && (
              <circle
                cx={from[0] + (to[0] - from[0]) * drawn}
                cy={from[1] + (to[1] - from[1]) * drawn}
                r={5}
                fill={p.accent}
              />
            )}
          </g>
        );
      })}
      {p.items.map((item, i) => {
        const [nx, ny] = node(i);
        const last = i === n - 1;
        const a = x.e(0.1 + i * x.step);
        return (
          <g key={i} opacity={a} transform={`translate(0 ${(1 - a) * 40})`}>
            <rect
              x={nx}
              y={ny}
              width={width}
              height={height}
              rx={4}
              fill={last ? p.accent : "#182c30"}
              stroke={last ? p.accent : "#355057"}
            />
            <text x={nx + 24} y={ny + 36} fontSize={17} fill={last ? INK : "#9fb8b7"}>
              {index_label(i)}
            </text>
            {x.box(
              item.label,
              nx + 26,
              ny + 57,
              width - 52,
              0.4 * height,
              portrait ? 58 : 42,
              last ? INK : "#f0f4ef",
              750,
            )}
            {x.box(
              item.detail,
              nx + 26,
              ny + 0.68 * height,
              width - 52,
              0.25 * height,
              portrait ? 25 : 19,
              last ? INK : "#a9bfbd",
              450,
            )}
          </g>
        );
      })}
      {x.source("#8fa9a8")}
    </>
  );
}

function nameplate(x: Explainer): ReactNode {
  const p = x.c.params;
  const portrait = x.portrait;
  const left = p.placement === "right" ? 380 : 76;
  const top = 0.68 * x.H;
  const height = portrait ? 240 : 177;
  const name = x.e(0.12);
  return (
    <>
      <defs>
        <clipPath id={x.id("plate")}>
          <rect x={left} y={top} width={744 * x.e(0, 0.8)} height={portrait ? 265 : 202} />
        </clipPath>
      </defs>
      <g clipPath={`url(#${x.id("plate")})`}>
        <rect
          x={left + 12}
          y={top + 12}
          width={744 - 16}
          height={height}
          fill="#070a0d"
          opacity={0.23}
        />
        <rect x={left} y={top} width={744 - 16} height={height} fill={PAPER} />
        <rect x={left} y={top} width={12} height={height} fill={p.accent} />
        <g opacity={name} transform={`translate(${-60 * (1 - name)} 0)`}>
          {x.box(
            p.text,
            left + 38,
            top + 24,
            656,
            portrait ? 120 : 80,
            portrait ? 85 : 66,
            INK,
            850,
          )}
        </g>
        <g opacity={x.e(0.36)}>
          {x.box(p.subtitle, left + 42, top + (portrait ? 161 : 113), 638, 55, 25, INK, 500)}
        </g>
      </g>
      {x.dash_line(`M${left + 40} ${top - 18} H${left + 338}`, x.e(0.2), p.accent)}
      {p.source !== "" && (
        <g opacity={x.e(0.6)}>
          {x.box(p.source, left + 40, top + (portrait ? 254 : 195), 684, 50, 18, "#dadcd9", 450)}
        </g>
      )}
    </>
  );
}

function contrast(x: Explainer): ReactNode {
  const p = x.c.params;
  const portrait = x.portrait;
  const gap = portrait ? 28 : 32;
  const width = portrait ? 1040 : 504;
  const height = portrait ? 420 : 322;
  const top = portrait ? 352 : 250;
  const panels = p.items.slice(0, 2);
  const arrow = x.e(0.55);
  return (
    <>
      {x.header()}
      {panels.map((item, i) => {
        const px = portrait ? 80 : 80 + i * (width + gap);
        const py = portrait ? top + i * (height + gap) : top;
        const shown = x.e(0.18 + i * x.step, 0.8);
        const on_ink = i === 0;
        const fill = on_ink ? INK : p.accent;
        const text = on_ink ? PAPER : INK;
        const outline = `M${px} ${py} H${px + width} V${py + height - 26} L${px + width - 26} ${py + height} H${px} Z`;
        return (
          <g
            key={i}
            opacity={shown}
            transform={`translate(${(i === 0 ? -1 : 1) * (1 - shown) * 65} 0)`}
          >
            <path d={outline} fill={fill} />
            <text
              x={px + width - 30}
              y={py + 42}
              fontSize={19}
              fill={text}
              opacity={0.55}
              textAnchor="end"
            >
              {index_label(i)}
            </text>
            {x.box(
              item.label,
              px + 38,
              py + 67,
              width - 76,
              0.38 * height,
              portrait ? 85 : 66,
              text,
              850,
            )}
            {x.box(
              item.detail,
              px + 40,
              py + 0.67 * height,
              width - 80,
              0.26 * height - 12,
              24,
              on_ink ? "#c7c7c0" : INK,
              450,
            )}
          </g>
        );
      })}
      {panels.length === 2 && (
        <g
          opacity={arrow}
          transform={
            portrait
              ? `translate(1060 ${top + height + gap / 2}) rotate(90)`
              : `translate(600 ${top + height / 2})`
          }
        >
          <circle r={27} fill={PAPER} stroke={INK} strokeWidth={2} />
          <path
            d="M-11 0 H11 M5 -6 L11 0 L5 6"
            fill="none"
            stroke={INK}
            strokeWidth={2}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </g>
      )}
      {x.source()}
    </>
  );
}

function roadmap(x: Explainer): ReactNode {
  const p = x.c.params;
  const portrait = x.portrait;
  const n = p.items.length;
  const width = portrait ? 900 : (1040 - 14 * (n - 1)) / n;
  const height = portrait ? Math.min(290, 1000 / n - 18) : 348;
  return (
    <>
      {x.header()}
      {p.items.map((item, i) => {
        const odd = i % 2 === 1;
        const last = i === n - 1;
        const cx = portrait ? 130 + (odd ? 28 : -28) : 80 + i * (width + 14);
        const cy = portrait ? 300 + i * (height + 24) : 242 + (odd ? 20 : 0);
        const a = x.e(0.12 + i * x.step, 0.85);
        const page = `M${cx} ${cy} H${cx + width - 24} L${cx + width} ${cy + 24} V${cy + height} H${cx} Z`;
        const fold = `M${cx + width - 24} ${cy} V${cy + 24} H${cx + width} Z`;
        const pad = 24;
        const line_y = cy + height - 26;
        return (
          <g
            key={i}
            opacity={a}
            transform={`translate(${(1 - a) * 45} ${(1 - a) * 60}) rotate(${(1 - a) * (odd ? 7 : -7)} ${cx} ${cy})`}
          >
            <path d={page} fill="#232928" opacity={0.1} transform="translate(7 9)" />
            <path d={page} fill={last ? p.accent : "#fcfaf4"} stroke="#c7c8bd" />
            <path d={fold} fill="#d7d9c8" />
            <text
              x={cx + pad - 4}
              y={cy + (portrait ? 84 : 108)}
              fontSize={portrait ? 86 : 110}
              fontWeight={850}
              letterSpacing={-8}
              fill={INK}
              opacity={0.16}
            >
              {index_label(i)}
            </text>
            {x.box(
              item.label,
              cx + pad,
              cy + (portrait ? 0.36 : 0.42) * height,
              width - 2 * pad,
              0.26 * height,
              portrait ? 50 : 42,
              INK,
              800,
            )}
            {x.box(
              item.detail,
              cx + pad,
              cy + 0.66 * height,
              width - 2 * pad,
              line_y - 12 - (cy + 0.66 * height),
              portrait ? 23 : 18,
              INK,
              450,
            )}
            {x.dash_line(
              `M${cx + pad} ${line_y} H${cx + width - pad}`,
              x.e(0.48 + i * x.step),
              INK,
              2,
            )}
          </g>
        );
      })}
      {x.source()}
    </>
  );
}

function source_card(x: Explainer): ReactNode {
  const p = x.c.params;
  const portrait = x.portrait;
  const top = portrait ? 294 : 113;
  const height = portrait ? 940 : 450;
  const card = x.e();
  const box_width = portrait ? 870 : 704;
  const box_height = portrait ? 480 : 260;
  const size = portrait ? 90 : 64;
  const note_size = portrait ? 34 : 23;
  const note: [number, number, number, number] = portrait
    ? [150, top + 110 + box_height + 70, 870, 160]
    : [910, top + 180, 190, 180];
  // The highlighter runs under the excerpt's last line.
  const excerpt = fit_box(
    p.text,
    box_width,
    box_height,
    size * p.fontScale,
    BOX.lineHeight,
    BOX.smallest,
  );
  const highlight_y =
    top +
    110 +
    BOX.baseline * excerpt.size +
    (excerpt.lines.length - 1) * BOX.lineHeight * excerpt.size +
    0.2 * excerpt.size;
  const leader = portrait
    ? `M${note[0] - 20} ${note[1] + 20} q-40 -40 0 -90`
    : `M${note[0] - 10} ${note[1] + 14} q-50 -10 -60 -70`;
  return (
    <>
      <defs>
        <clipPath id={x.id("excerpt")}>
          <rect x={150} y={top + 110} width={box_width * x.e(0.2, 0.95)} height={box_height} />
        </clipPath>
      </defs>
      <g opacity={card} transform={`translate(0 ${(1 - card) * 58})`}>
        <rect x={92} y={top + 13} width={1040} height={height} fill="#20231e" opacity={0.1} />
        <rect x={80} y={top} width={1040} height={height} fill={PAPER} />
        {x.box(p.source, 150, top + 42, 900, 26, 18, "#74786d", 450)}
        {x.dash_line(`M150 ${top + 82} H1050`, x.e(0.1), "#b5b8ac", 2)}
        <rect
          x={150}
          y={highlight_y}
          width={box_width * x.e(0.68)}
          height={12}
          fill={p.accent}
          opacity={0.8}
        />
        <g clipPath={`url(#${x.id("excerpt")})`}>
          {x.box(p.text, 150, top + 110, box_width, box_height, size, INK, 750)}
        </g>
        <g opacity={x.e(0.72)}>
          {x.box(p.subtitle, note[0], note[1], note[2], note[3], note_size, "#d55136", 650)}
        </g>
        {x.dash_line(leader, x.e(0.8, 0.8), "#d55136", 3)}
        <text x={1080} y={top + height - 30} fontSize={18} fill="#888e80" textAnchor="end">
          01
        </text>
      </g>
    </>
  );
}

function takeaways(x: Explainer): ReactNode {
  const p = x.c.params;
  const portrait = x.portrait;
  const n = Math.max(1, p.items.length);
  const top = portrait ? 332 : 221;
  const gap = portrait ? 15 : 12;
  const row = Math.min(portrait ? 275 : 133, ((portrait ? 970 : 370) - gap * (n - 1)) / n);
  const index_size = Math.min(117, 0.74 * row);
  const text_x = 104 + 1.3 * index_size;
  return (
    <>
      {x.header("#f3f3ed")}
      {p.items.map((item, i) => {
        const last = i === p.items.length - 1;
        const y = top + i * (row + gap);
        const a = x.e(0.12 + i * x.step, 0.75);
        const content = x.e(0.25 + i * x.step);
        const has_detail = item.detail !== "";
        return (
          <g key={i} opacity={a}>
            <rect x={80} y={y} width={1040 * a} height={row} fill={last ? p.accent : "#24292b"} />
            <g opacity={content} transform={`translate(${-38 * (1 - content)} 0)`}>
              <text
                x={100}
                y={y + row / 2 + 0.36 * index_size}
                fontSize={index_size}
                fontWeight={850}
                letterSpacing={-5}
                fill={last ? INK : p.accent}
              >
                {index_label(i)}
              </text>
              {x.box(
                item.label,
                text_x,
                y + 0.12 * row,
                1100 - text_x,
                has_detail ? 0.5 * row : 0.76 * row,
                portrait ? 66 : 43,
                last ? INK : PAPER,
                750,
              )}
              {has_detail &&
                x.box(
                  item.detail,
                  text_x,
                  y + 0.62 * row,
                  1100 - text_x,
                  0.3 * row,
                  portrait ? 23 : 18,
                  last ? INK : "#a8b0ac",
                  450,
                )}
            </g>
          </g>
        );
      })}
      {x.source("#929d96")}
    </>
  );
}

const DRAWINGS: Record<string, (x: Explainer) => ReactNode> = {
  "signature-cause": cause,
  "signature-nameplate": nameplate,
  "signature-contrast": contrast,
  "signature-roadmap": roadmap,
  "signature-source": source_card,
  "signature-takeaways": takeaways,
};

const BACKGROUNDS: Record<string, string> = {
  "signature-cause": "#0e1c20",
  "signature-nameplate": "#12171d",
  "signature-contrast": PAPER,
  "signature-roadmap": PAPER,
  "signature-source": "#dedfd8",
  "signature-takeaways": "#141719",
};

export function draw_explainer(c: DrawContext): FamilyDrawing {
  const x = new Explainer(c);
  // The name plate sits at a fixed share of the frame's height; the others in the middle band.
  const shift = c.templateId === "signature-nameplate" ? 0 : (x.H - x.band) / 2;
  return {
    background: x.background(BACKGROUNDS[c.templateId]),
    content: (
      <g fontFamily={FAMILY_FONT} transform={shift === 0 ? undefined : `translate(0 ${shift})`}>
        {DRAWINGS[c.templateId](x)}
      </g>
    ),
  };
}
