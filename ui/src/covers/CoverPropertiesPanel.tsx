// The text tab of the cover inspector: the active text layer's frame, font, size, spacing,
// alignment, fill, outline, shadow and lettering effects, and the list of decorations. It only
// produces patches of the cover. Every text edit starts from the automatic layout written down as
// frames, so that the first adjustment does not make the text jump.

import { useEffect, useMemo, useState } from "react";

import { Button } from "../shared/button";
import { new_uuid } from "../shared/uuid";
import { load_cover_fonts, make_text_measurer } from "./cover_fonts";
import type {
  Cover,
  CoverPatch,
  Decoration,
  DecorationKind,
  Shadow,
  SubtitleStyle,
  TextAlign,
  TextFrame,
} from "./cover_types";
import { ColorField, NumberField, PropertyGroup } from "./property_fields";
import { freeze_text_frames, layout_cover_text } from "./text_layout";

export const COVER_FONT_CHOICES = [
  { key: "bobo", name: "荆南波波黑" },
  { key: "wenkai", name: "霞鹜文楷" },
  { key: "serif", name: "思源宋体" },
  { key: "sans", name: "思源黑体" },
] as const;

export const DEFAULT_SHADOW: Shadow = {
  enabled: false,
  color: "#000000",
  opacity: 0.4,
  x: 0,
  y: 8,
  blur: 12,
};

export const MAX_DECORATIONS = 8;
const DEFAULT_OUTLINE = "#111111";
/** An outline switched on is 6 px wide, at most a quarter of the size. */
const OUTLINE_ON_PX = 6;

const ALIGNMENTS: { align: TextAlign; label: string }[] = [
  { align: "left", label: "左对齐" },
  { align: "center", label: "居中对齐" },
  { align: "right", label: "右对齐" },
];

const DECORATION_NAMES: Record<string, string> = { sun: "太阳涂鸦", underline: "手绘下划线" };

/** The layer the canvas and the panel work on: "background", "title", "subtitle" or
 * "decoration:" and a decoration's id. */
export type CoverLayer = string;

export type CoverPropertiesPanelProps = {
  cover: Cover;
  update: (patch: CoverPatch) => void;
  activeLayer: CoverLayer;
  setActiveLayer: (layer: CoverLayer) => void;
};

function Switch({
  label,
  shown,
  checked,
  onChange,
}: {
  label: string;
  shown: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className="flex items-center gap-1 text-xs"
      onClick={() => onChange(!checked)}
    >
      <span
        aria-hidden
        className={`inline-block h-4 w-7 rounded-full border p-px ${checked ? "bg-primary" : "bg-muted"}`}
      >
        <span
          className={`bg-background block size-3 rounded-full transition-transform ${checked ? "translate-x-3" : ""}`}
        />
      </span>
      {shown}
    </button>
  );
}

export function CoverPropertiesPanel({
  cover,
  update,
  activeLayer,
  setActiveLayer,
}: CoverPropertiesPanelProps) {
  const [measure, setMeasure] = useState(make_text_measurer);
  useEffect(() => {
    let live = true;
    load_cover_fonts().then(
      () => live && setMeasure(() => make_text_measurer()),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const layout = useMemo(() => layout_cover_text(cover, measure), [cover, measure]);

  const W = cover.width;
  const H = cover.height;
  const on_subtitle = activeLayer === "subtitle";
  const on_decoration = activeLayer.startsWith("decoration:");
  const L = on_subtitle ? "副标题" : "标题";
  const sub = layout.sub;

  const frozen = () => freeze_text_frames(cover, layout);
  const change_title = (change: CoverPatch) => update({ ...frozen(), ...change });
  const change_subtitle = (change: Partial<SubtitleStyle>) => {
    const patch = frozen();
    update({ ...patch, subtitleStyle: { ...patch.subtitleStyle!, ...change } });
  };
  const change_layer = (title: CoverPatch, subtitle: Partial<SubtitleStyle>) =>
    on_subtitle ? change_subtitle(subtitle) : change_title(title);
  const change_frame = (change: Partial<TextFrame>) => {
    const patch = frozen();
    if (on_subtitle)
      update({
        ...patch,
        subtitleStyle: {
          ...patch.subtitleStyle!,
          frame: { ...patch.subtitleStyle!.frame!, ...change },
        },
      });
    else update({ ...patch, textFrame: { ...patch.textFrame!, ...change } });
  };
  const shadow = (on_subtitle ? sub.shadow : cover.shadow) ?? DEFAULT_SHADOW;
  const change_shadow = (change: Partial<Shadow>) => {
    const next = { ...shadow, ...change };
    change_layer({ shadow: next }, { shadow: next });
  };

  const frame = on_subtitle ? layout.subtitleFrame : layout.titleFrame;
  const size = on_subtitle ? layout.subSize : layout.size;
  const line_height = on_subtitle ? layout.subLineHeight : layout.lineHeight;
  const tracking = on_subtitle ? layout.subTracking : layout.tracking;
  const stroke = on_subtitle ? (sub.strokeWidth ?? 0) : layout.stroke;
  const stroke_px = stroke * size;

  const decorations = cover.decorations ?? [];
  const change_decoration = (id: string, change: Partial<Decoration>) =>
    update({
      decorations: decorations.map((item) => (item.id === id ? { ...item, ...change } : item)),
    });
  const add_decoration = (kind: DecorationKind) => {
    const id = new_uuid();
    update({
      decorations: [
        ...decorations,
        {
          id,
          kind,
          x: 0.75,
          y: 0.3,
          width: kind === "sun" ? 0.14 : 0.55,
          rotation: 0,
          visible: true,
        },
      ],
    });
    setActiveLayer(`decoration:${id}`);
  };
  const remove_decoration = (id: string) => {
    update({ decorations: decorations.filter((item) => item.id !== id) });
    if (activeLayer === `decoration:${id}`) setActiveLayer("title");
  };

  return (
    <div className="cover-properties grid gap-1 text-sm">
      <div role="group" aria-label="文字图层" className="flex gap-1">
        {(["title", "subtitle"] as const).map((layer) => (
          <Button
            key={layer}
            type="button"
            size="sm"
            variant={activeLayer === layer ? "secondary" : "ghost"}
            aria-pressed={activeLayer === layer}
            onClick={() => setActiveLayer(layer)}
          >
            {layer === "title" ? "标题" : "副标题"}
          </Button>
        ))}
      </div>

      {!on_decoration && (
        <>
          <PropertyGroup
            name="位置与尺寸"
            extra={<span className="text-muted-foreground text-xs">画布坐标 · px</span>}
          >
            <div className="grid grid-cols-2 gap-2">
              <NumberField
                label={`${L} X`}
                value={frame.x}
                min={-W}
                max={2 * W}
                onChange={(x) => change_frame({ x })}
              />
              <NumberField
                label={`${L} Y`}
                value={frame.y}
                min={-H}
                max={2 * H}
                onChange={(y) => change_frame({ y })}
              />
              <NumberField
                label={`${L} W`}
                value={frame.width}
                min={16}
                max={2 * W}
                onChange={(width) => change_frame({ width })}
              />
              <NumberField
                label={`${L} H`}
                value={on_subtitle ? layout.subH : layout.titleH}
                unit="自动"
                readOnly
                onChange={() => {}}
              />
            </div>
            <NumberField
              label={`${L}旋转`}
              value={(on_subtitle ? sub.rotation : cover.rotation) ?? 0}
              unit="°"
              min={-180}
              max={180}
              onChange={(rotation) => change_layer({ rotation }, { rotation })}
            />
          </PropertyGroup>

          <PropertyGroup name="文字">
            <label className="flex items-center gap-2 text-xs">
              <span className="text-muted-foreground">字体</span>
              <select
                aria-label={`${L}字体`}
                className="h-8 flex-1 rounded-md border bg-transparent px-2"
                value={on_subtitle ? sub.fontFamily : layout.font}
                onChange={(event) =>
                  change_layer(
                    { fontFamily: event.target.value },
                    { fontFamily: event.target.value },
                  )
                }
              >
                {COVER_FONT_CHOICES.map((choice) => (
                  <option key={choice.key} value={choice.key}>
                    {choice.name}
                  </option>
                ))}
              </select>
            </label>
            <NumberField
              label={`${L}字号`}
              value={size}
              min={on_subtitle ? 16 : 24}
              max={360}
              onChange={(value) =>
                change_layer({ fontSize: Math.round(value) }, { fontSize: Math.round(value) })
              }
            />
            <NumberField
              label={`${L}行高`}
              value={size * line_height}
              min={size * 0.5}
              max={size * 4}
              step={0.1}
              onChange={(px) => change_layer({ lineHeight: px / size }, { lineHeight: px / size })}
            />
            <NumberField
              label={`${L}字距`}
              value={size * tracking}
              min={-size * 0.2}
              max={size}
              step={0.1}
              onChange={(px) =>
                change_layer({ letterSpacing: px / size }, { letterSpacing: px / size })
              }
            />
            <div role="group" aria-label="对齐" className="flex gap-1">
              {ALIGNMENTS.map(({ align, label }) => (
                <Button
                  key={align}
                  type="button"
                  size="sm"
                  variant={frame.align === align ? "secondary" : "ghost"}
                  aria-label={`${L}${label}`}
                  aria-pressed={frame.align === align}
                  onClick={() => change_frame({ align })}
                >
                  {label}
                </Button>
              ))}
            </div>
            <p className="text-muted-foreground text-xs">文字框固定宽度，高度随内容自动调整。</p>
          </PropertyGroup>

          <PropertyGroup name="填充">
            <ColorField
              label={`${L}填充颜色`}
              value={on_subtitle ? sub.color : cover.color}
              onChange={(color) => change_layer({ color }, { color })}
            />
            <NumberField
              label={`${L}填充不透明度`}
              value={((on_subtitle ? sub.fillOpacity : cover.fillOpacity) ?? 1) * 100}
              unit="%"
              min={0}
              max={100}
              onChange={(percent) =>
                change_layer({ fillOpacity: percent / 100 }, { fillOpacity: percent / 100 })
              }
            />
          </PropertyGroup>

          <PropertyGroup
            name="描边"
            extra={
              <Switch
                label="启用描边"
                shown="启用"
                checked={stroke_px > 0}
                onChange={(on) => {
                  const width = on ? Math.min(0.25, OUTLINE_ON_PX / size) : 0;
                  change_layer({ strokeWidth: width }, { strokeWidth: width });
                }}
              />
            }
          >
            <ColorField
              label={`${L}描边颜色`}
              value={(on_subtitle ? sub.strokeColor : cover.strokeColor) ?? DEFAULT_OUTLINE}
              onChange={(strokeColor) => change_layer({ strokeColor }, { strokeColor })}
            />
            <NumberField
              label={`${L}描边宽度`}
              value={stroke_px}
              min={0}
              max={size * 0.25}
              step={0.1}
              onChange={(px) =>
                change_layer({ strokeWidth: px / size }, { strokeWidth: px / size })
              }
            />
          </PropertyGroup>

          <PropertyGroup
            name="阴影"
            extra={
              <Switch
                label="启用阴影"
                shown="启用"
                checked={shadow.enabled}
                onChange={(enabled) => change_shadow({ enabled })}
              />
            }
          >
            <fieldset disabled={!shadow.enabled} className="grid gap-2 disabled:opacity-50">
              <ColorField
                label={`${L}阴影颜色`}
                value={shadow.color}
                onChange={(color) => change_shadow({ color })}
              />
              <NumberField
                label={`${L}阴影不透明度`}
                value={shadow.opacity * 100}
                unit="%"
                min={0}
                max={100}
                onChange={(percent) => change_shadow({ opacity: percent / 100 })}
              />
              <div className="grid grid-cols-2 gap-2">
                <NumberField
                  label={`${L}阴影 X`}
                  value={shadow.x}
                  min={-256}
                  max={256}
                  onChange={(x) => change_shadow({ x })}
                />
                <NumberField
                  label={`${L}阴影 Y`}
                  value={shadow.y}
                  min={-256}
                  max={256}
                  onChange={(y) => change_shadow({ y })}
                />
              </div>
              <NumberField
                label={`${L}阴影模糊`}
                value={shadow.blur}
                min={0}
                max={128}
                onChange={(blur) => change_shadow({ blur })}
              />
            </fieldset>
          </PropertyGroup>

          <PropertyGroup name="花字装饰">
            {on_subtitle ? (
              <Switch
                label="纸条底纹"
                shown="纸条底纹"
                checked={sub.paper}
                onChange={(paper) => change_subtitle({ paper })}
              />
            ) : (
              <NumberField
                label="标题立体挤出深度"
                value={layout.depth * size}
                min={0}
                max={size * 0.15}
                step={0.1}
                onChange={(px) => change_title({ shadowDepth: px / size })}
              />
            )}
          </PropertyGroup>
        </>
      )}

      <details open className="py-3">
        <summary className="cursor-pointer text-xs font-semibold">
          装饰图层 · {decorations.length}
        </summary>
        <div className="mt-2 flex gap-2">
          {(["sun", "underline"] as const).map((kind) => (
            <Button
              key={kind}
              type="button"
              size="sm"
              variant="outline"
              disabled={decorations.length >= MAX_DECORATIONS}
              onClick={() => add_decoration(kind)}
            >
              {kind === "sun" ? "添加太阳" : "添加下划线"}
            </Button>
          ))}
        </div>
        <ul className="mt-2 grid gap-3">
          {decorations.map((item) => {
            const layer = `decoration:${item.id}`;
            return (
              <li
                key={item.id}
                data-decoration={item.id}
                className="grid gap-2 rounded-md border p-2"
              >
                <div className="flex items-center gap-2">
                  <Button
                    type="button"
                    size="sm"
                    variant={activeLayer === layer ? "secondary" : "ghost"}
                    aria-pressed={activeLayer === layer}
                    onClick={() => setActiveLayer(layer)}
                  >
                    {DECORATION_NAMES[item.kind] ?? item.kind}
                  </Button>
                  <Switch
                    label="显示"
                    shown="显示"
                    checked={item.visible}
                    onChange={(visible) => change_decoration(item.id, { visible })}
                  />
                  <Button
                    type="button"
                    size="sm"
                    variant="ghost"
                    onClick={() => remove_decoration(item.id)}
                  >
                    移除
                  </Button>
                </div>
                <div className="grid grid-cols-2 gap-2">
                  <NumberField
                    label="装饰 X"
                    value={item.x * W}
                    min={0}
                    max={W}
                    onChange={(x) => change_decoration(item.id, { x: x / W })}
                  />
                  <NumberField
                    label="装饰 Y"
                    value={item.y * H}
                    min={0}
                    max={H}
                    onChange={(y) => change_decoration(item.id, { y: y / H })}
                  />
                  <NumberField
                    label="装饰 W"
                    value={item.width * W}
                    min={W * 0.04}
                    max={W * 0.9}
                    onChange={(width) => change_decoration(item.id, { width: width / W })}
                  />
                  <NumberField
                    label="装饰旋转"
                    value={item.rotation}
                    unit="°"
                    min={-180}
                    max={180}
                    onChange={(rotation) => change_decoration(item.id, { rotation })}
                  />
                </div>
              </li>
            );
          })}
        </ul>
      </details>
    </div>
  );
}
