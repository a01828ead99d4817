// The fields of the cover properties panel: a number field that commits on Enter or when left,
// a colour field with a picker and a hex text, and a titled group of fields.

import { useRef, useState, type ReactNode } from "react";

import { cn } from "../shared/utils";

/** A number as the fields show it: at most two decimals. */
export function format_number(value: number): string {
  const rounded = Math.round(value * 100) / 100;
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

/** The label a number field shows beside its input; the full label names it for assistive
 * technology. */
export function short_label(label: string): string {
  let text = label.replace(/^(副标题|标题)/, "").replace(/^阴影 /, "");
  const renamed: Record<string, string> = {
    填充不透明度: "不透明度",
    阴影不透明度: "不透明度",
    描边宽度: "宽度",
    阴影模糊: "模糊",
    立体挤出深度: "深度",
  };
  text = renamed[text] ?? text;
  return text.trim();
}

const AXIS = /\s[XYWH]$/;

export type NumberFieldProps = {
  label: string;
  value: number;
  onChange: (value: number) => void;
  unit?: string;
  min?: number;
  max?: number;
  step?: number;
  readOnly?: boolean;
};

export function NumberField({
  label,
  value,
  onChange,
  unit = "px",
  min = -10000,
  max = 10000,
  step = 1,
  readOnly = false,
}: NumberFieldProps) {
  const shown = format_number(value);
  // The text being typed; none while the field shows the value it was given.
  const [draft, setDraft] = useState<string | null>(null);
  const skip_commit = useRef(false);

  const commit = () => {
    const trimmed = (draft ?? shown).trim();
    const number = Number(trimmed);
    setDraft(null);
    if (draft === null || trimmed === "" || !Number.isFinite(number)) return;
    onChange(Math.min(max, Math.max(min, number)));
  };
  const short = short_label(label);
  return (
    <label className={cn("flex h-8 items-center gap-1 text-xs", AXIS.test(label) && "axis-field")}>
      <span
        aria-hidden
        className="text-muted-foreground shrink-0"
        style={{ width: Math.min(5, short.length) * 10 + 14 }}
      >
        {short}
      </span>
      <input
        type="text"
        inputMode="decimal"
        aria-label={label}
        className="min-w-0 flex-1 bg-transparent text-right outline-none"
        value={draft ?? shown}
        readOnly={readOnly}
        data-step={step}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            commit();
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            skip_commit.current = true;
            setDraft(null);
            event.currentTarget.blur();
          }
        }}
        onBlur={() => {
          if (skip_commit.current) skip_commit.current = false;
          else if (!readOnly) commit();
        }}
      />
      <span aria-hidden className="text-muted-foreground shrink-0">
        {unit}
      </span>
    </label>
  );
}

const HEX = /^#[0-9a-fA-F]{6}$/;

export type ColorFieldProps = { label: string; value: string; onChange: (value: string) => void };

export function ColorField({ label, value, onChange }: ColorFieldProps) {
  const shown = value.replace(/^#/, "").toUpperCase();
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const trimmed = draft.trim();
    const hex = trimmed.startsWith("#") ? trimmed : `#${trimmed}`;
    setDraft(null);
    if (HEX.test(hex)) onChange(hex.toLowerCase());
  };
  return (
    <div className="flex h-8 items-center gap-2 text-xs">
      <input
        type="color"
        aria-label={label}
        className="size-5 shrink-0 cursor-pointer bg-transparent"
        value={HEX.test(value) ? value.toLowerCase() : "#000000"}
        onChange={(event) => onChange(event.target.value.toLowerCase())}
      />
      <input
        type="text"
        aria-label={`${label} HEX`}
        maxLength={7}
        spellCheck={false}
        className="min-w-0 flex-1 bg-transparent font-mono uppercase outline-none"
        value={draft ?? shown}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            commit();
          }
        }}
        onBlur={commit}
      />
    </div>
  );
}

export type PropertyGroupProps = { name: string; extra?: ReactNode; children?: ReactNode };

export function PropertyGroup({ name, extra, children }: PropertyGroupProps) {
  return (
    <section aria-label={name} className="grid gap-2 border-b py-3">
      <header className="flex items-center justify-between gap-2">
        <h3 className="text-xs font-semibold">{name}</h3>
        {extra}
      </header>
      {children}
    </section>
  );
}
