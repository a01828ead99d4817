// The cards of the sizes a cover can be made in: the presets and any custom sizes, each a
// checkbox. Sizes the group has already are shown ticked and cannot be chosen again.

import { Check } from "lucide-react";

import { cn } from "../shared/utils";
import {
  COVER_SIZE_PRESETS,
  MAX_COVER_SIZES,
  parse_cover_size,
  size_key,
  size_label,
  size_use,
} from "./cover_sizes";

export type CoverSizePickerProps = {
  selected: string[];
  onChange: (keys: string[]) => void;
  existing?: string[];
  custom?: string[];
  compact?: boolean;
  maxSelected?: number;
  disabled?: boolean;
};

const SHAPE_SIDE = 42;

export function CoverSizePicker({
  selected,
  onChange,
  existing = [],
  custom = [],
  compact = false,
  maxSelected = MAX_COVER_SIZES,
  disabled = false,
}: CoverSizePickerProps) {
  const preset_keys = COVER_SIZE_PRESETS.map(size_key);
  const keys = [
    ...preset_keys,
    ...custom.filter(
      (key, index) =>
        parse_cover_size(key) !== null &&
        !preset_keys.includes(key) &&
        custom.indexOf(key) === index,
    ),
  ];
  const full = selected.length >= maxSelected;
  return (
    <div className={cn("grid gap-2", compact ? "grid-cols-4" : "grid-cols-2 sm:grid-cols-4")}>
      {keys.map((key) => {
        const size = parse_cover_size(key)!;
        const exists = existing.includes(key);
        const chosen = selected.includes(key);
        const checked = chosen || exists;
        const card_disabled = disabled || exists || (!chosen && full);
        const scale = SHAPE_SIDE / Math.max(size.width, size.height);
        const label = size_label(key);
        return (
          <label
            key={key}
            data-size={key}
            className={cn(
              "relative flex cursor-pointer flex-col items-center gap-1 rounded-md border p-2 text-center text-xs",
              checked && "border-primary",
              card_disabled && "cursor-not-allowed opacity-60",
            )}
          >
            <input
              type="checkbox"
              className="sr-only"
              aria-label={`选择 ${label} 封面`}
              checked={checked}
              disabled={card_disabled}
              onChange={() =>
                onChange(chosen ? selected.filter((item) => item !== key) : [...selected, key])
              }
            />
            {checked && (
              <Check aria-hidden className="text-primary absolute top-1 right-1 size-3" />
            )}
            <span
              aria-hidden
              className="rounded-sm border-2 border-current"
              style={{ width: size.width * scale, height: size.height * scale }}
            />
            <span className="font-medium">{label}</span>
            {!compact && <span className="text-muted-foreground">{size_use(key)}</span>}
            <span className="text-muted-foreground">
              {exists ? "已添加" : `${size.width} × ${size.height}`}
            </span>
          </label>
        );
      })}
    </div>
  );
}
