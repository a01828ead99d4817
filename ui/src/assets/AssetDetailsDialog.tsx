// Renames an asset or shows what the project knows of it, with the attribution stock media asks.

import { X } from "lucide-react";
import { useState, type ReactNode } from "react";

import { clean_error_message } from "../bridge/error_text";
import { translate_message, translate_ui } from "../i18n/translate";
import { ModalFrame } from "../shared/ModalFrame";
import type { Asset, Project } from "../project/project_types";
import {
  asset_duration_label,
  asset_generation,
  asset_stock,
  is_web_address,
  asset_type_label,
  clip_references,
  format_megabytes,
} from "./asset_view";
import { ChangedElsewhere, save_onto_newest } from "../project/dialog_edit";
import {
  has_bridge,
  listed_project,
  open_url as open_address,
  rename_asset,
} from "../project/operations";
import { Button } from "../shared/button";
import { ChangedElsewhereNotice, use_dialog_base } from "../shared/ChangedElsewhereNotice";

export const ASSET_NAME_LIMIT = 120;

export type AssetDetailsDialogProps = {
  mode: "rename" | "details";
  project: Project;
  asset: Asset;
  onProjectUpdate: (project: Project) => void;
  onClose: () => void;
};

function open_url(url: string) {
  if (is_web_address(url) && has_bridge()) void open_address(url).catch(() => undefined);
}

export function AssetDetailsDialog({
  mode,
  project,
  asset,
  onProjectUpdate,
  onClose,
}: AssetDetailsDialogProps) {
  const [name, set_name] = useState(asset.name);
  const [saving, set_saving] = useState(false);
  const [error, set_error] = useState("");
  // The project the dialog opened on: a rename goes onto a newer revision only while the asset's
  // name is the same there.
  const base = use_dialog_base(project);

  const title = mode === "rename" ? translate_ui("重命名素材") : translate_ui("素材详情");
  const trimmed = name.trim();
  const can_save = !saving && trimmed !== "" && trimmed !== asset.name;

  const save = async () => {
    if (!can_save || !has_bridge()) return;
    set_saving(true);
    set_error("");
    base.set_changed(undefined);
    try {
      onProjectUpdate(
        await save_onto_newest(
          base.opened,
          { kind: "asset name", assetId: asset.id },
          (revision) => rename_asset(project.id, revision, asset.id, trimmed),
          () => listed_project(project.id),
        ),
      );
      onClose();
    } catch (failure) {
      if (failure instanceof ChangedElsewhere) {
        onProjectUpdate(failure.current);
        base.set_changed(failure.current);
      } else set_error(translate_message(clean_error_message(failure)));
      set_saving(false);
    }
  };
  const close = () => {
    if (!saving) onClose();
  };

  return (
    <ModalFrame onClose={close}>
      <div className="asset-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <header>
          <h2>{title}</h2>
          <Button variant="icon" label={translate_ui("关闭")} disabled={saving} onClick={close}>
            <X size={16} />
          </Button>
        </header>
        {mode === "rename" ? (
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void save();
            }}
          >
            <label className="asset-dialog-field">
              <span>{translate_ui("素材名称")}</span>
              <input
                autoFocus
                value={name}
                maxLength={ASSET_NAME_LIMIT}
                onChange={(event) => set_name(event.target.value)}
              />
            </label>
            <p className="asset-dialog-note">
              {translate_ui("只修改素材库中的显示名称，原始文件名不变。")}
            </p>
            {error && (
              <p className="form-error" role="alert">
                {error}
              </p>
            )}
            <ChangedElsewhereNotice base={base} disabled={saving} />
            <div className="dialog-actions">
              <button type="button" disabled={saving} onClick={close}>
                {translate_ui("取消")}
              </button>
              <button type="submit" className="primary-button" disabled={!can_save}>
                {saving ? translate_ui("正在保存…") : translate_ui("保存名称")}
              </button>
            </div>
          </form>
        ) : (
          <>
            <AssetFacts project={project} asset={asset} />
            <div className="dialog-actions">
              <button type="button" onClick={onClose}>
                {translate_ui("关闭")}
              </button>
            </div>
          </>
        )}
      </div>
    </ModalFrame>
  );
}

function AssetFacts({ project, asset }: { project: Project; asset: Asset }) {
  const stock = asset_stock(asset);
  const rows: [string, ReactNode][] = [
    [translate_ui("名称"), asset.name],
    [translate_ui("类型"), asset_type_label(asset)],
    [translate_ui("时长"), asset_duration_label(asset)],
  ];
  if (asset.kind !== "audio")
    rows.push([translate_ui("分辨率"), `${asset.width ?? 0} × ${asset.height ?? 0}`]);
  rows.push(
    [translate_ui("文件大小"), format_megabytes(asset.size)],
    [translate_ui("时间轴引用"), `${clip_references(project, asset.id)}${translate_ui(" 个片段")}`],
  );
  if (stock) {
    rows.push(
      [
        translate_ui("素材来源"),
        stock.author ? `${stock.provider} · ${stock.author}` : stock.provider,
      ],
      [
        translate_ui("署名"),
        `${stock.attribution ?? translate_ui("请查看来源页面")}${
          stock.attributionRequired ? translate_ui("（使用时需按许可署名）") : ""
        }`,
      ],
    );
    if (stock.sourcePage || stock.licenseUrl)
      rows.push([
        translate_ui("授权信息"),
        <span className="asset-license">
          {stock.sourcePage && (
            <button type="button" onClick={() => open_url(stock.sourcePage!)}>
              {translate_ui("来源页面")}
            </button>
          )}
          {stock.licenseUrl && (
            <button type="button" onClick={() => open_url(stock.licenseUrl!)}>
              {translate_ui("许可条款")}
            </button>
          )}
        </span>,
      ]);
  }
  const generation = asset_generation(asset);
  if (generation) {
    if (generation.prompt)
      rows.push([
        translate_ui("生成描述"),
        <span className="asset-prompt">{generation.prompt}</span>,
      ]);
    if (generation.model) rows.push([translate_ui("生成模型"), generation.model]);
    rows.push([
      translate_ui("生成来源"),
      translate_ui(generation.origin === "agent" ? "AI 助手在对话中生成" : "在创作工作区手动生成"),
    ]);
  }
  rows.push([translate_ui("原始位置"), <code>{asset.path}</code>]);
  return (
    <dl className="asset-facts">
      {rows.map(([term, value]) => (
        <div key={term}>
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
