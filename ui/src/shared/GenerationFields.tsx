// The parameter fields of a paid generation form, shared by the in-chat card and the image
// workspace: each a name over a select of the values a model offers, and the picker that adds a
// reference picture from the project's images. The forms decide which fields they show, in what
// order and when a field is locked; a field a model does not offer shows nothing.

import type { ReactNode } from "react";

import { AutoGrowTextarea } from "./AutoGrowTextarea";

import type { GenerationInput, GenerationModel } from "../project/generation_input";
import { IMAGE_COUNTS } from "../project/generation_input";
import type { Asset } from "../project/project_types";
import { translate_ui } from "../i18n/translate";

/** One value of a select and what it shows. */
export type FieldOption = { value: string; text: ReactNode };

/** The values as options that show themselves, or what `text` makes of them. */
export function value_options<T extends string | number>(
  values: readonly T[],
  text: (value: T) => ReactNode = (value) => value,
): FieldOption[] {
  return values.map((value) => ({ value: String(value), text: text(value) }));
}

/** The models as options that show their names. */
export function model_options(models: readonly GenerationModel[]): FieldOption[] {
  return models.map((model) => ({ value: model.id, text: model.name ?? model.id }));
}

/** A field: its translated name over a select of `options`. */
export function GenerationSelect({
  name,
  label,
  value,
  disabled,
  options,
  onChange,
}: {
  name: string;
  /** The select's accessible name, when it needs one apart from the field's name. */
  label?: string;
  value: string;
  disabled: boolean;
  options: readonly FieldOption[];
  onChange: (value: string) => void;
}) {
  return (
    <label>
      <span>{name}</span>
      <select
        aria-label={label}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.text}
          </option>
        ))}
      </select>
    </label>
  );
}

/** A text of the input (the prompt, the lyrics): its translated name over a growing text area. */
export function GenerationTextField({
  className,
  label,
  minRows,
  maxRows,
  maxLength,
  placeholder,
  value,
  disabled,
  onChange,
}: {
  className: string;
  label: string;
  minRows: number;
  maxRows: number;
  maxLength: number;
  placeholder?: string;
  value: string | undefined;
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <label className={className}>
      <span>{label}</span>
      <AutoGrowTextarea
        aria-label={label}
        minRows={minRows}
        maxRows={maxRows}
        maxLength={maxLength}
        placeholder={placeholder}
        value={value ?? ""}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

/** What a field of the input reads and changes. */
type FieldProps = {
  input: GenerationInput;
  model: GenerationModel | undefined;
  disabled: boolean;
  onChange: (patch: Partial<GenerationInput>) => void;
};

export function ResolutionField({ input, model, disabled, onChange }: FieldProps) {
  if (!model?.resolutions || model.resolutions.length === 0) return null;
  return (
    <GenerationSelect
      name={translate_ui("分辨率")}
      value={input.resolution ?? ""}
      disabled={disabled}
      options={value_options(model.resolutions)}
      onChange={(resolution) => onChange({ resolution })}
    />
  );
}

export function QualityField({
  input,
  model,
  disabled,
  onChange,
  text,
}: FieldProps & { text?: (quality: string) => ReactNode }) {
  if (!model?.qualities || model.qualities.length === 0) return null;
  return (
    <GenerationSelect
      name={translate_ui("画质")}
      value={input.quality ?? ""}
      disabled={disabled}
      options={value_options(model.qualities, text)}
      onChange={(quality) => onChange({ quality })}
    />
  );
}

export function BackgroundField({ input, model, disabled, onChange }: FieldProps) {
  if (!model?.transparentBackground) return null;
  return (
    <GenerationSelect
      name={translate_ui("背景")}
      value={input.background ?? "opaque"}
      disabled={disabled}
      options={[
        { value: "opaque", text: translate_ui("普通背景") },
        { value: "transparent", text: translate_ui("透明背景") },
      ]}
      onChange={(background) => onChange({ background })}
    />
  );
}

export function ImageCountField({
  input,
  disabled,
  onChange,
  label,
}: Omit<FieldProps, "model"> & { label?: string }) {
  return (
    <GenerationSelect
      name={translate_ui("张数")}
      label={label}
      value={String(input.imageCount ?? 1)}
      disabled={disabled}
      options={value_options(IMAGE_COUNTS)}
      onChange={(count) => onChange({ imageCount: Number(count) })}
    />
  );
}

/** The select that adds one of `images` as a reference picture; it always shows its prompt. */
export function ReferencePicker({
  label,
  images,
  disabled,
  onPick,
}: {
  label: string;
  images: readonly Asset[];
  disabled: boolean;
  onPick: (asset_id: string) => void;
}) {
  return (
    <select
      aria-label={label}
      value=""
      disabled={disabled}
      onChange={(event) => {
        if (event.target.value) onPick(event.target.value);
      }}
    >
      <option value="">{translate_ui("从我的素材添加参考图")}</option>
      {images.map((asset) => (
        <option key={asset.id} value={asset.id}>
          {asset.name}
        </option>
      ))}
    </select>
  );
}
