// The signature family: poster-like templates with large fitted type, a quick ease-out curve and
// a springy curve that overshoots before it settles.

import type { ReactNode } from "react";

import { dash_by_length, dash_drawn, measured_length } from "./dash";
import { is_portrait, type DrawContext, type FamilyDrawing } from "./drawing_context";
import { FAMILY_FONT, line_em, Lines } from "./family_text";
import { clamp, spring_value } from "./motion_timing";
import { char_count, format_number, wrap_lines_compact } from "./text_layout";

const SIGNATURE = new Set([
  "signature-kinetic",
  "signature-cutout",
  "signature-orbit",
  "signature-quote",
  "signature-chart",
  "signature-prism",
]);

export function is_signature(template_id: string): boolean {
  return SIGNATURE.has(template_id);
}

export interface SignatureClock {
  /** Eased progress of a step that starts at `start` time units and takes `span` units. */
  m(start?: number, span?: number): number;
  /** The springy progress of a step starting at `start` units; it passes 1 before settling. */
  h(start?: number): number;
}

/** The family's clock for one frame of one template. */
export function signature_clock(c: DrawContext): SignatureClock {
  const motion = c.params.motion;
  const elapsed = Math.max(0, c.frame / c.fps - Math.min(motion.delay, 0.08 * c.duration));
  const unit =
    (Math.min(1, Math.max(0.02, (c.duration - motion.delay) * 0.42)) * motion.enterDuration) / 0.65;
  const units = elapsed / unit;
  const none = motion.entrance === "none";
  const m = (start = 0, span = 0.72) => {
    if (none) return 1;
    const e = clamp((units - start) / span);
    if (motion.easing === "linear") return e;
    if (motion.easing === "cubic") return 1 - (1 - e) ** 3;
    return 1 - (1 - e) ** 4;
  };
  const spring = { damping: motion.easing === "snappy" ? 14 : 17, stiffness: 170, mass: 0.8 };
  const h = (start = 0) => {
    if (none) return 1;
    if (motion.easing === "linear" || motion.easing === "cubic") return m(start);
    if (units < start) return 0;
    return spring_value((units - start) * c.fps, c.fps, spring);
  };
  return { m, h };
}

/** The size at which a text fits a box: it drops by 2 from `start` while it does not. */
function fitted(text: string, width: number, height: number, start: number, line_height = 1.18) {
  let size = start;
  let lines = wrap_lines_compact(text, size, width);
  while (lines.length * size * line_height > height && size > 18) {
    size -= 2;
    lines = wrap_lines_compact(text, size, width);
  }
  return { size, lines };
}

function text_lines(text: string, size: number, width: number) {
  return wrap_lines_compact(text, size, width);
}

function tick_ring(x: number, y: number, r: number, colour: string, turn = 0): ReactNode {
  const strokes: ReactNode[] = [];
  for (let i = 0; i < 12; i++) {
    const a = (i * Math.PI) / 6;
    strokes.push(
      <line
        key={i}
        x1={Math.cos(a) * 0.43 * r}
        y1={Math.sin(a) * 0.43 * r}
        x2={Math.cos(a) * r}
        y2={Math.sin(a) * r}
      />,
    );
  }
  return (
    <g
      transform={`translate(${x} ${y}) rotate(${turn})`}
      stroke={colour}
      strokeWidth={5}
      strokeLinecap="square"
    >
      {strokes}
    </g>
  );
}

/** An ellipse as path data, so that its length can be measured. */
function ellipse_path(rx: number, ry: number): string {
  return `M${-rx} 0 A${rx} ${ry} 0 1 0 ${rx} 0 A${rx} ${ry} 0 1 0 ${-rx} 0`;
}

class Signature {
  readonly H: number;
  readonly portrait: boolean;
  readonly band: number;
  readonly dark: boolean;
  readonly ink: string;
  readonly ground: string;
  readonly k: number;
  readonly v: number;
  readonly m: SignatureClock["m"];
  readonly h: SignatureClock["h"];

  constructor(readonly c: DrawContext) {
    this.H = c.height;
    this.portrait = is_portrait(c.height);
    this.band = this.portrait ? 1100 : 675;
    this.dark = c.params.theme !== "editorial";
    this.ink = this.dark ? "#f6f7f5" : "#161a1b";
    this.ground = this.dark ? "#101114" : "#f0eee5";
    this.k = c.params.motion.stagger / 0.16;
    const clock = signature_clock(c);
    this.m = clock.m;
    this.h = clock.h;
    this.v = this.m(0.15, 1.2);
  }

  id(name: string): string {
    return `${this.c.uid}-${name}`;
  }

  kicker(
    text = this.c.params.subtitle,
    x = 84,
    y = 70,
    colour = this.dark ? "#a0a4a3" : "#6a6d68",
  ): ReactNode {
    return (
      <text x={x} y={y} fontSize={19} letterSpacing={1.5} fill={colour}>
        {text}
      </text>
    );
  }

  source(): ReactNode {
    const source = this.c.params.source;
    if (source === "") return null;
    return (
      <Lines
        lines={text_lines(source, 17, 1000)}
        x={84}
        y={this.band - 46}
        size={17}
        color={this.dark ? "#959b9a" : "#747770"}
      />
    );
  }
}

function chart(s: Signature): ReactNode {
  const p = s.c.params;
  const title = fitted(p.text, 980, s.portrait ? 200 : 108, 51);
  const n = p.items.length;
  const largest = Math.max(1, ...p.items.map((item) => item.value));
  const y0 = s.band - 133;
  const top = s.portrait ? 370 : 270;
  const plot = y0 - top;
  const spacing = 928 / Math.max(1, n - 1);
  const points = p.items.map((item, i) => [140 + i * spacing, y0 - (item.value / largest) * plot]);
  const drawn = s.m(0.3, p.motion.counterDuration);
  const polyline = points.map(([x, y], i) => `${i === 0 ? "M" : "L"}${x} ${y}`).join(" ");
  const last = points[points.length - 1] ?? [140, y0];
  const area = `${polyline} L${last[0]} ${y0} L${points[0]?.[0] ?? 140} ${y0} Z`;
  return (
    <>
      <defs>
        <linearGradient id={s.id("chart-area")} x1={0} y1={0} x2={0} y2={1}>
          <stop offset={0} stopColor={p.accent} stopOpacity={0.32} />
          <stop offset={1} stopColor={p.accent} stopOpacity={0} />
        </linearGradient>
        <clipPath id={s.id("chart-reveal")}>
          <rect x={126} y={top - 35} width={956 * drawn} height={plot + 50} />
        </clipPath>
        <filter id={s.id("line-glow")} x="-20%" y="-40%" width="140%" height="180%">
          <feGaussianBlur stdDeviation={6} />
        </filter>
      </defs>
      {s.kicker(p.subtitle, 84, 67, "#9c9aa9")}
      <Lines
        lines={title.lines}
        x={84}
        y={150}
        size={title.size}
        color="#f2f0f6"
        weight={680}
        opacity={s.m()}
      />
      {[0, 0.25, 0.5, 0.75, 1].map((g) => (
        <g key={g}>
          <line
            x1={140}
            x2={1068}
            y1={y0 - plot * g}
            y2={y0 - plot * g}
            stroke="#36333d"
            strokeDasharray="2 7"
          />
          <text x={112} y={y0 - plot * g + 6} fontSize={16} fill="#898393" textAnchor="end">
            {Math.round(largest * g)}
          </text>
        </g>
      ))}
      {n > 0 && (
        <g clipPath={`url(#${s.id("chart-reveal")})`}>
          <path d={area} fill={`url(#${s.id("chart-area")})`} />
          <path
            d={polyline}
            fill="none"
            stroke={p.accent}
            strokeWidth={9}
            opacity={0.48}
            filter={`url(#${s.id("line-glow")})`}
          />
          <path
            d={polyline}
            fill="none"
            stroke={p.accent}
            strokeWidth={4}
            strokeLinejoin="round"
            strokeLinecap="round"
          />
        </g>
      )}
      {p.items.map((item, i) => {
        const [x, y] = points[i];
        return (
          <g key={i} opacity={s.m(0.4 + 0.13 * i * s.k)}>
            <circle cx={x} cy={y} r={4.5} fill="#f8f4fc" />
            <text x={x} y={y - 21} fontSize={21} fill="#f1ebfa" textAnchor="middle">
              {format_number(item.value, p.decimals)}
            </text>
            <Lines
              lines={text_lines(item.label, 20, spacing - 18)}
              x={x}
              y={y0 + 35}
              size={20}
              color="#96929f"
              anchor="middle"
            />
          </g>
        );
      })}
      {n > 0 && (
        <g opacity={s.m(0.65 + 0.5 * p.motion.counterDuration)}>
          <circle
            cx={last[0]}
            cy={last[1]}
            r={12}
            stroke={p.accent}
            strokeWidth={2}
            fill="#101014"
          />
          <circle cx={last[0]} cy={last[1]} r={5} fill={p.accent} />
        </g>
      )}
      {s.source()}
    </>
  );
}

function kinetic(s: Signature): ReactNode {
  const p = s.c.params;
  const fit = fitted(p.text, 990, s.portrait ? 720 : 370, 178 * p.fontScale, 1.13);
  const size = fit.size;
  const first = s.portrait ? 260 : 232;
  const band = s.band;
  const footer = s.m(0.5);
  return (
    <>
      <defs>
        <clipPath id={s.id("kinetic-lines")}>
          <rect x={78} y={112} width={1044} height={band - 160} />
        </clipPath>
      </defs>
      {s.kicker()}
      <line x1={84} x2={1116} y1={98} y2={98} stroke={s.ink} opacity={0.24} />
      <g transform={`translate(${(1 - s.v) * 70} 0)`} opacity={0.09}>
        <Lines
          lines={text_lines(p.text, 235, 1040)}
          x={95}
          y={band - 70}
          size={235}
          weight={900}
          color={s.ink}
        />
      </g>
      <g clipPath={`url(#${s.id("kinetic-lines")})`}>
        {fit.lines.map((line, i) => {
          const a = s.h(0.12 * i * s.k);
          const y = first + i * 1.13 * size;
          const last = i === fit.lines.length - 1;
          const band_x = 80;
          const band_y = y - 0.86 * size;
          const skew = -5 * (1 - s.v);
          return (
            <g
              key={i}
              transform={`translate(${(1 - a) * (i % 2 === 0 ? 105 : -105)} ${(1 - a) * 155})`}
              opacity={s.m(0.12 * i * s.k, 0.35)}
            >
              {last && (
                <rect
                  x={band_x}
                  y={band_y}
                  width={Math.min(1030, line_em(line) * size + 30)}
                  height={1.1 * size}
                  fill={p.accent}
                  transform={`translate(${band_x} ${band_y}) skewX(${skew}) translate(${-band_x} ${-band_y})`}
                />
              )}
              <text
                x={94}
                y={y}
                fontSize={size}
                fontWeight={900}
                letterSpacing={-0.04 * size}
                fill={last ? "#101114" : s.ink}
              >
                {line}
              </text>
            </g>
          );
        })}
      </g>
      <g opacity={footer} transform={`translate(0 ${(1 - s.h(0.5)) * 50})`}>
        {tick_ring(1050, band - 97, 50, p.accent, -25 + 65 * s.m(0.3))}
        <line
          x1={84}
          x2={84 + 720 * s.m(0.55)}
          y1={band - 103}
          y2={band - 103}
          stroke={s.ink}
          strokeWidth={2}
        />
        {s.source()}
      </g>
    </>
  );
}

function cutout(s: Signature): ReactNode {
  const p = s.c.params;
  const fit = fitted(p.text, 820, s.portrait ? 620 : 310, 135 * p.fontScale, 1.16);
  const size = fit.size;
  const first = s.portrait ? 330 : 230;
  const lh = s.band;
  const sheet = `M108 132 L1081 139 L1067 ${lh - 119} L1046 ${lh - 109} L1027 ${lh - 123} L1002 ${lh - 113} L110 ${lh - 119}Z`;
  const arrow = `M735 ${lh - 130} q80 46 192 -7 m-31 -14 l34 12 -15 29`;
  return (
    <>
      <g opacity={s.m()} transform={`translate(${-(1 - s.h()) * 130} 0) rotate(-4 600 340)`}>
        <path d={sheet} fill="#d9d7cc" transform="translate(12 13)" />
        <path d={sheet} fill="#f9f7ef" stroke="#c8c5b9" />
      </g>
      {fit.lines.map((line, i) => {
        const shown = s.m(0.1 + 0.15 * i * s.k, 0.3);
        const y = first + 1.16 * size * i;
        const odd = i % 2 === 1;
        return (
          <g key={i} opacity={shown} transform={`translate(0 ${(1 - shown) * 70})`}>
            <rect
              x={150}
              y={y - 0.84 * size}
              width={882}
              height={1.02 * size}
              fill={odd ? p.accent : "#181a19"}
            />
            <text
              x={167}
              y={y}
              fontSize={size}
              fontWeight={900}
              letterSpacing={-0.025 * size}
              fill={odd ? "#181a19" : "#f9f7ef"}
            >
              {line}
            </text>
          </g>
        );
      })}
      <g opacity={s.m(0.48)} transform={`translate(0 ${-130 * (1 - s.h(0.48))}) rotate(4 805 63)`}>
        <path d="M690 27 L1113 31 L1102 96 L681 93Z" fill={p.accent} opacity={0.93} />
        <Lines
          lines={text_lines(p.subtitle, 22, 380)}
          x={708}
          y={70}
          size={22}
          color="#181a19"
          weight={750}
        />
      </g>
      <g opacity={s.m(0.75)}>
        {tick_ring(103, lh - 132, 70, "#f45831", Math.floor(s.m(0.5) * 7) * 5)}
        <path
          d={arrow}
          fill="none"
          stroke="#f45831"
          strokeWidth={7}
          strokeLinecap="round"
          strokeLinejoin="round"
          {...dash_drawn(arrow, s.m(0.7))}
        />
        {s.source()}
      </g>
    </>
  );
}

function orbit(s: Signature): ReactNode {
  const p = s.c.params;
  const centre = s.band / 2 + 32;
  const counter = p.from + (p.value - p.from) * s.m(0.2, p.motion.counterDuration);
  const shown = `${p.prefix}${format_number(counter, p.decimals)}${p.suffix}`;
  const size = Math.min(240 * p.fontScale, 960 / (Math.max(3, char_count(shown)) * 0.59));
  const number = s.m(0.12, 0.45);
  const caption = fitted(p.text, 940, 78, 40);
  return (
    <>
      <defs>
        <linearGradient id={s.id("chrome")} x1={0} y1={0} x2={0} y2={1}>
          <stop offset={0} stopColor="#ffffff" />
          <stop offset={0.48} stopColor="#dbe8e9" />
          <stop offset={0.53} stopColor="#87a2ad" />
          <stop offset={1} stopColor="#effcff" />
        </linearGradient>
        <radialGradient id={s.id("orbit-light")}>
          <stop offset={0} stopColor={p.accent} stopOpacity={0.22} />
          <stop offset={1} stopColor={p.accent} stopOpacity={0} />
        </radialGradient>
      </defs>
      <ellipse
        cx={600}
        cy={centre}
        rx={570}
        ry={s.portrait ? 510 : 340}
        fill={`url(#${s.id("orbit-light")})`}
      />
      {s.kicker(p.subtitle, 84, 78, "#99b1bc")}
      {[0, 1, 2].map((j) => {
        const start = 0.11 * j * s.k;
        const rx = 470 - 32 * j;
        const ry = 100 + 42 * j;
        const d = ellipse_path(rx, ry);
        const length = measured_length(d);
        const drawn = s.m(start, 1.1);
        let dash: { strokeDasharray: string; strokeDashoffset?: number };
        if (j === 0) {
          // Dots a fiftieth of the way apart, as many as the drawn share reaches.
          const dots = Math.ceil(50 * drawn);
          const pattern: number[] = [];
          for (let i = 0; i < dots; i++) pattern.push(0.003 * length, 0.017 * length);
          pattern.push(0, length);
          dash = { strokeDasharray: pattern.join(" ") };
        } else dash = dash_by_length(length, drawn);
        return (
          <g
            key={j}
            opacity={s.m(start) * (0.8 - 0.2 * j)}
            transform={`translate(600 ${centre}) rotate(${-24 + 35 * j + (1 - s.v) * 28}) scale(${0.8 + 0.2 * s.h(start)})`}
          >
            <path
              d={d}
              fill="none"
              stroke={j === 1 ? p.accent : "#587987"}
              strokeWidth={j === 1 ? 2 : 1}
              strokeLinecap={j === 0 ? "round" : undefined}
              {...dash}
            />
            <circle cx={rx} cy={0} r={j === 1 ? 8 : 4} fill={j === 1 ? p.accent : "#c1d6d9"} />
          </g>
        );
      })}
      <g opacity={number} transform={`translate(0 ${(1 - s.h(0.12)) * 70})`}>
        {Array.from({ length: 10 }, (_, copy) => (
          <text
            key={copy}
            x={600 + 1.7 * copy}
            y={centre + 0.32 * size + 2 * copy}
            fontSize={size}
            fontWeight={850}
            letterSpacing={-0.05 * size}
            textAnchor="middle"
            fill={copy === 9 ? `url(#${s.id("chrome")})` : "#183d4c"}
          >
            {shown}
          </text>
        ))}
      </g>
      <g opacity={s.m(0.52)}>
        <Lines
          lines={caption.lines}
          x={600}
          y={centre + 0.48 * size + 80}
          size={caption.size}
          color="#edf8f7"
          weight={550}
          anchor="middle"
        />
        {s.source()}
      </g>
    </>
  );
}

function quote(s: Signature): ReactNode {
  const p = s.c.params;
  const fit = fitted(p.text, 866, s.portrait ? 710 : 360, 73 * p.fontScale, 1.26);
  const size = fit.size;
  const first = s.portrait ? 280 : 210;
  const header = s.m();
  const signature = s.m(0.85);
  return (
    <>
      <g opacity={header}>
        <rect x={84} y={60} width={8} height={23} fill={p.accent} />
        {s.kicker(p.source, 109, 79, "#77796f")}
        <line x1={84} x2={1116} y1={105} y2={105} stroke="#bebeb2" />
      </g>
      <text x={72} y={first + 45} fontSize={205} fill={p.accent} fontWeight={800}>
        “
      </text>
      {fit.lines.map((line, i) => {
        const y = first + 1.26 * size * i;
        const shown = s.m(0.16 + 0.17 * i * s.k);
        const last = i === fit.lines.length - 1;
        return (
          <g key={i}>
            <defs>
              <clipPath id={s.id(`quote-line-${i}`)}>
                <rect x={185} y={y - size} width={866} height={1.2 * size * shown} />
              </clipPath>
            </defs>
            <g clipPath={`url(#${s.id(`quote-line-${i}`)})`}>
              <text
                x={185}
                y={y}
                fontSize={size}
                fill="#202621"
                fontWeight={680}
                transform={`translate(0 ${(1 - shown) * 40})`}
              >
                {line}
              </text>
            </g>
            {last && (
              <line
                x1={185}
                x2={185 + Math.min(800, 0.8 * size * char_count(line)) * s.m(0.52 + 0.17 * i * s.k)}
                y1={y + 22}
                y2={y + 22}
                stroke={p.accent}
                strokeWidth={9}
                opacity={0.85}
              />
            )}
          </g>
        );
      })}
      <g opacity={signature} transform={`translate(0 ${(1 - signature) * 20})`}>
        <line
          x1={185}
          x2={253}
          y1={s.band - 108}
          y2={s.band - 108}
          stroke="#202621"
          strokeWidth={2}
        />
        <Lines
          lines={text_lines(p.subtitle, 24, 790)}
          x={280}
          y={s.band - 99}
          size={24}
          color="#62675e"
        />
      </g>
    </>
  );
}

const FACET = "M0 -230 L136 -40 L-28 45 L-72 -85Z";
const FACET_SHADE = "M0 -230 L-28 45 L-72 -85Z";
const RIDGE = "M0 -230 L-28 45";

function prism(s: Signature): ReactNode {
  const p = s.c.params;
  const fit = fitted(p.text, 940, s.portrait ? 280 : 190, 111 * p.fontScale, 1.16);
  const size = fit.size;
  const first = s.portrait ? 755 : 440;
  const grown = s.h();
  return (
    <>
      <defs>
        <linearGradient id={s.id("prism-a")} x1={0} y1={0} x2={1} y2={1}>
          <stop offset={0} stopColor="#effbfd" stopOpacity={0.9} />
          <stop offset={0.42} stopColor={p.accent} stopOpacity={0.8} />
          <stop offset={0.7} stopColor="#786cff" stopOpacity={0.65} />
          <stop offset={1} stopColor="#d8f9e4" stopOpacity={0.9} />
        </linearGradient>
        <linearGradient id={s.id("prism-b")} x1={0} y1={0} x2={1} y2={0}>
          <stop offset={0} stopColor="#ffffff" stopOpacity={0.94} />
          <stop offset={0.42} stopColor="#add0dc" stopOpacity={0.4} />
          <stop offset={1} stopColor={p.accent} stopOpacity={0.75} />
        </linearGradient>
      </defs>
      <g
        opacity={s.m(0, 0.35)}
        transform={`translate(${890 + (1 - grown) * 160} ${s.portrait ? 390 : 255}) rotate(${-23 + (1 - s.v) * 55}) scale(${0.75 + 0.25 * grown})`}
      >
        {Array.from({ length: 7 }, (_, j) => (
          <g
            key={j}
            transform={`rotate(${51.43 * j + (1 - s.m(0.045 * j * s.k)) * 24}) translate(0 ${-(25 + 3 * j)})`}
          >
            <path d={FACET} fill={`url(#${s.id("prism-a")})`} stroke="#fdfefe" strokeWidth={1.5} />
            <path d={FACET_SHADE} fill={`url(#${s.id("prism-b")})`} opacity={0.65} />
            <path d={RIDGE} stroke="#ffffff" opacity={0.8} fill="none" />
          </g>
        ))}
      </g>
      <g opacity={s.m(0.18)}>
        {s.kicker(p.subtitle, 85, 84, "#586974")}
        <line x1={84} x2={84 + 490 * s.m(0.1)} y1={112} y2={112} stroke="#a5b2bb" />
      </g>
      {fit.lines.map((line, i) => {
        const shown = s.m(0.3 + 0.12 * i * s.k);
        return (
          <text
            key={i}
            x={84}
            y={first + 1.16 * size * i}
            fontSize={size}
            fill="#142e37"
            fontWeight={850}
            letterSpacing={-0.035 * size}
            opacity={shown}
            transform={`translate(0 ${(1 - shown) * 65})`}
          >
            {line}
          </text>
        );
      })}
      {s.source()}
    </>
  );
}

const DRAWINGS: Record<string, (s: Signature) => ReactNode> = {
  "signature-chart": chart,
  "signature-kinetic": kinetic,
  "signature-cutout": cutout,
  "signature-orbit": orbit,
  "signature-quote": quote,
  "signature-prism": prism,
};

const BACKGROUNDS: Record<string, (s: Signature) => ReactNode> = {
  "signature-chart": (s) => <rect width={1200} height={s.H} fill="#101014" />,
  "signature-kinetic": (s) => <rect width={1200} height={s.H} fill={s.ground} />,
  "signature-cutout": (s) => (
    <>
      <rect width={1200} height={s.H} fill="#f0eee5" />
      {Array.from({ length: 34 }, (_, i) => (
        <line
          key={i}
          x1={0}
          x2={1200}
          y1={(i * s.H) / 34}
          y2={(i * s.H) / 34}
          stroke="#716c61"
          opacity={i % 3 === 0 ? 0.07 : 0.025}
        />
      ))}
    </>
  ),
  "signature-orbit": (s) => <rect width={1200} height={s.H} fill="#071b28" />,
  "signature-quote": (s) => <rect width={1200} height={s.H} fill="#f0eee5" />,
  "signature-prism": (s) => <rect width={1200} height={s.H} fill="#e9edf0" />,
};

export function draw_signature(c: DrawContext): FamilyDrawing {
  const s = new Signature(c);
  return {
    background: c.params.mode === "full" ? BACKGROUNDS[c.templateId](s) : null,
    content: (
      <g fontFamily={FAMILY_FONT} transform={`translate(0 ${(s.H - s.band) / 2})`}>
        {DRAWINGS[c.templateId](s)}
      </g>
    ),
  };
}
