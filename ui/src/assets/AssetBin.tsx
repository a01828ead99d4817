// The left pane of the edit workspace: the project's media as a searchable grid, the motion-graphic
// resource library and the transcript. The bin only reads the project; changes go through the
// frame's callbacks.

import {
  AudioLines,
  Film,
  Image as ImageIcon,
  Plus,
  Sparkles,
  Type as TypeIcon,
  Upload,
} from "lucide-react";
import { memo, useEffect, useMemo, useState, type MouseEvent, type ReactNode } from "react";

import { use_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import { format_clock } from "../shared/clock";
import { asset_media_url } from "../bridge/media_url";
import { ASSET_DRAG_TYPE } from "../shared/asset_drag";
import { project_timeline_view } from "../project/project_view";
import type { Asset, Project } from "../project/project_types";
import {
  asset_stock,
  is_web_address,
  clamp_menu_position,
  graphic_seconds,
  is_still_title,
  matching_assets,
} from "./asset_view";
import { count_render } from "../shared/render_count";
import { has_bridge, open_url as open_address, prepare_waveform } from "../project/operations";
import { Button } from "../shared/button";
import { page_store, use_page } from "../project/page_store";

type Tab = "assets" | "resources" | "script";

type Menu = { x: number; y: number; asset: Asset };

export type AssetBinProps = {
  project?: Project;
  busy: boolean;
  /** The asset shown in the player. */
  sourceAsset?: string;
  /** Files from the operating system are dragged over the window. */
  fileDragOver?: boolean;
  onImportMedia: () => void;
  onPreviewAsset: (assetId: string) => void;
  /** Adds the asset at the playhead. */
  onPlaceAsset: (assetId: string) => void;
  onOpenAssetDialog: (assetId: string, mode: "rename" | "details") => void;
  /** Details, or the motion-graphic editor for a motion graphic. */
  onEditAsset: (assetId: string) => void;
  onRevealAsset: (assetId: string) => void;
  onRemoveAsset: (assetId: string) => void;
  /** The transcript screen, shown under the script tab and kept while another tab is shown. */
  transcript: ReactNode;
  /** The motion-template library, shown under the resource tab. */
  templateLibrary?: ReactNode;
  /** Hands a motion-graphic asset to the assistant's chat. */
  onAttachAsset: (assetId: string) => void;
};

function open_url(url: string | undefined) {
  if (is_web_address(url) && has_bridge()) void open_address(url).catch(() => undefined);
}

/** The bin renders again only when what it is given changes: the host's handlers are stable. */
export const AssetBin = memo(AssetBinView);

function AssetBinView(props: AssetBinProps) {
  count_render("asset-bin");
  use_language();
  const { project, busy } = props;
  const [tab, set_tab] = useState<Tab>("assets");
  const [script_opened, set_script_opened] = useState(false);
  if (tab === "script" && !script_opened) set_script_opened(true);
  const [resources_opened, set_resources_opened] = useState(false);
  if (tab === "resources" && !resources_opened) set_resources_opened(true);
  const [search, set_search] = useState("");
  const [menu, set_menu] = useState<Menu | undefined>(undefined);

  // Any press elsewhere or the window losing focus closes the menu.
  useEffect(() => {
    if (!menu) return;
    const close = () => set_menu(undefined);
    const on_press = (event: PointerEvent) => {
      if (event.target instanceof Element && event.target.closest(".asset-menu")) return;
      close();
    };
    window.addEventListener("pointerdown", on_press, true);
    window.addEventListener("blur", close);
    return () => {
      window.removeEventListener("pointerdown", on_press, true);
      window.removeEventListener("blur", close);
    };
  }, [menu]);

  // Derived once per record of the project (and search), not on every render of the bin.
  const { assets, used } = useMemo(() => {
    const view = project ? project_timeline_view(project) : undefined;
    return {
      assets: view?.assets ?? [],
      used: new Set(view?.timeline.clips.map((clip) => clip.assetId) ?? []),
    };
  }, [project]);
  const shown = useMemo(() => matching_assets(assets, search), [assets, search]);

  const tabs: [Tab, string][] = [
    ["assets", translate_ui("我的素材")],
    ["resources", translate_ui("资源库")],
    ["script", translate_ui("文字稿")],
  ];

  const open_menu = (event: MouseEvent, asset: Asset) => {
    event.preventDefault();
    set_menu({
      ...clamp_menu_position(event.clientX, event.clientY, window.innerWidth, window.innerHeight),
      asset,
    });
  };
  const choose = (action: () => void) => () => {
    set_menu(undefined);
    action();
  };

  return (
    <section
      className={`asset-bin${props.fileDragOver ? " file-drag-over" : ""}`}
      aria-label={translate_ui("素材")}
    >
      <div className="asset-tabs" role="group" aria-label={translate_ui("素材、资源库与文字稿")}>
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            aria-pressed={tab === id}
            className="asset-tab"
            onClick={() => set_tab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {tab === "assets" && (
        <div className="asset-library">
          <input
            type="search"
            className="asset-search"
            value={search}
            aria-label={translate_ui("搜索素材")}
            placeholder={translate_ui("搜索素材")}
            onChange={(event) => set_search(event.target.value)}
          />
          {assets.length === 0 ? (
            <div className="asset-empty">
              <button type="button" disabled={busy} onClick={props.onImportMedia}>
                <Upload size={16} />
                {translate_ui("导入视频、音频或图片")}
              </button>
            </div>
          ) : shown.length === 0 ? (
            <p className="asset-empty">{translate_ui("没有匹配的素材")}</p>
          ) : (
            <ul className="asset-grid">
              {shown.map((asset) => (
                <AssetTile
                  key={asset.id}
                  projectId={project!.id}
                  asset={asset}
                  busy={busy}
                  selected={asset.id === props.sourceAsset}
                  used={used.has(asset.id)}
                  onPreview={() => props.onPreviewAsset(asset.id)}
                  onAdd={() => props.onPlaceAsset(asset.id)}
                  onMenu={(event) => open_menu(event, asset)}
                />
              ))}
            </ul>
          )}
        </div>
      )}
      {/* Made when the tab is first opened, then kept while another tab is shown: making its cards
          again at every opening, and taking them down at every leaving, would cost frames. */}
      {resources_opened && (
        <div className="asset-resources" hidden={tab !== "resources"}>
          {props.templateLibrary}
        </div>
      )}
      {/* Made when the tab is first opened (a project's first screen does not show it), then kept
          while another tab is shown, so that a running transcription and the search stay. */}
      {script_opened && (
        <div className="asset-script" hidden={tab !== "script"}>
          {props.transcript}
        </div>
      )}
      {menu && (
        <div className="asset-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
          <button
            type="button"
            role="menuitem"
            onClick={choose(() => props.onPlaceAsset(menu.asset.id))}
          >
            {translate_ui("添加到播放头位置")}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={choose(() => props.onRevealAsset(menu.asset.id))}
          >
            {translate_ui("在文件管理器中显示")}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={choose(() => props.onOpenAssetDialog(menu.asset.id, "rename"))}
          >
            {translate_ui("重命名…")}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={choose(() => props.onEditAsset(menu.asset.id))}
          >
            {translate_ui("查看详情")}
          </button>
          {menu.asset.graphic && (
            <>
              <button
                type="button"
                role="menuitem"
                onClick={choose(() => props.onEditAsset(menu.asset.id))}
              >
                {translate_ui("编辑动画…")}
              </button>
              <button
                type="button"
                role="menuitem"
                disabled={busy}
                onClick={choose(() => props.onAttachAsset(menu.asset.id))}
              >
                {translate_ui("附加到对话")}
              </button>
            </>
          )}
          <hr />
          <button
            type="button"
            role="menuitem"
            className="danger"
            disabled={busy}
            onClick={choose(() => props.onRemoveAsset(menu.asset.id))}
          >
            {translate_ui("从项目移除")}
          </button>
        </div>
      )}
    </section>
  );
}

function KindBadge({ asset }: { asset: Asset }) {
  if (asset.graphic) {
    const tip = translate_ui("MG 动画 · {0}", [format_clock(graphic_seconds(asset))]);
    return (
      <span className="asset-badge" title={tip} aria-label={translate_ui("MG 动画")}>
        <Sparkles size={12} />
        MG
      </span>
    );
  }
  if (is_still_title(asset))
    return (
      <span className="asset-badge" title={translate_ui("文字画面")}>
        <TypeIcon size={12} />
      </span>
    );
  if (asset.kind === "video")
    return (
      <span className="asset-badge">
        <Film size={12} />
        {format_clock(asset.duration)}
      </span>
    );
  if (asset.kind === "image")
    return (
      <span className="asset-badge">
        <ImageIcon size={12} />
      </span>
    );
  return (
    <span className="asset-badge">
      <AudioLines size={12} />
      {format_clock(asset.duration)}
    </span>
  );
}

/** The waveform of an audio asset; a missing image is generated once and loaded anew. */
function Waveform({ projectId, assetId }: { projectId: string; assetId: string }) {
  const [address, set_address] = useState(() => asset_media_url(projectId, assetId, "waveform"));
  const [hidden, set_hidden] = useState(false);
  const [asked, set_asked] = useState(false);
  const on_error = () => {
    set_hidden(true);
    if (asked || !has_bridge()) return;
    set_asked(true);
    prepare_waveform(projectId, assetId)
      .then(() => {
        set_address(`${asset_media_url(projectId, assetId, "waveform")}?t=${Date.now()}`);
        set_hidden(false);
      })
      .catch(() => undefined);
  };
  return (
    <img
      className="asset-waveform"
      src={address}
      alt=""
      draggable={false}
      hidden={hidden}
      onError={on_error}
    />
  );
}

/** Loads of a missing picture after the first, one per refresh that shows its asset. */
const THUMBNAIL_RETRIES = 3;

/** The picture of a video or image asset. Right after an import the picture may be requested
 * before its file is complete: a failed load hides the broken image, and each later refresh
 * that shows the asset loads the picture anew with a fresh address, until it loads or the
 * retries are spent. Only a failed picture follows the refreshes, so the others render no more
 * often than their asset changes. */
function Thumbnail({ address }: { address: string }) {
  // The number of refreshes seen when the load failed; null while the picture is not failed.
  const [failed_at, set_failed_at] = useState<number | null>(null);
  const [retries, set_retries] = useState(0);
  const [shown, set_shown] = useState(address);
  const refreshes = use_page((state) => (failed_at === null ? -1 : state.refreshes));
  useEffect(() => {
    set_shown(address);
    set_failed_at(null);
    set_retries(0);
  }, [address]);
  useEffect(() => {
    if (failed_at === null || refreshes <= failed_at || retries >= THUMBNAIL_RETRIES) return;
    set_retries((count) => count + 1);
    set_failed_at(null);
    set_shown(`${address}${address.includes("?") ? "&" : "?"}t=${Date.now()}`);
    // Only a refresh after the failure starts a retry.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refreshes]);
  return (
    <img
      src={shown}
      alt=""
      draggable={false}
      loading="lazy"
      hidden={failed_at !== null}
      onError={() => set_failed_at(page_store.get().refreshes)}
    />
  );
}

function AssetTile({
  projectId,
  asset,
  busy,
  selected,
  used,
  onPreview,
  onAdd,
  onMenu,
}: {
  projectId: string;
  asset: Asset;
  busy: boolean;
  selected: boolean;
  used: boolean;
  onPreview: () => void;
  onAdd: () => void;
  onMenu: (event: MouseEvent) => void;
}) {
  const stock = asset_stock(asset);
  const thumbnail =
    asset_media_url(projectId, asset.id, "thumbnail") +
    (asset.graphic ? `?graphic=${encodeURIComponent(asset.path)}` : "");
  const add_title = translate_ui("在播放头处添加 {0}", [asset.name]);
  return (
    <li
      className={`asset-tile${selected ? " selected" : ""}`}
      data-asset-id={asset.id}
      draggable={!busy}
      onDragStart={(event) => {
        if (busy) {
          event.preventDefault();
          return;
        }
        event.dataTransfer.setData(ASSET_DRAG_TYPE, asset.id);
        event.dataTransfer.effectAllowed = "copy";
      }}
      onContextMenu={onMenu}
    >
      <button
        type="button"
        className="asset-thumb"
        title={translate_ui("预览 {0}", [asset.name])}
        onClick={onPreview}
        onDoubleClick={onAdd}
      >
        {asset.kind === "audio" ? (
          <span className="asset-audio">
            <Waveform projectId={projectId} assetId={asset.id} />
            <AudioLines size={20} />
          </span>
        ) : (
          <Thumbnail address={thumbnail} />
        )}
      </button>
      <KindBadge asset={asset} />
      {used && <span className="asset-used">{translate_ui("已使用")}</span>}
      <Button
        variant="icon"
        label={add_title}
        className="asset-add"
        disabled={busy}
        onClick={onAdd}
      >
        <Plus size={14} />
      </Button>
      <p className="asset-name" title={asset.name}>
        {asset.name}
      </p>
      {stock && (
        <p className="asset-stock">
          <a
            href={stock.sourcePage ?? "#"}
            onClick={(event) => {
              event.preventDefault();
              open_url(stock.sourcePage);
            }}
          >
            {stock.provider}
          </a>
          {stock.author && (
            <>
              {" · "}
              <a
                href={stock.authorPage ?? stock.sourcePage ?? "#"}
                onClick={(event) => {
                  event.preventDefault();
                  open_url(stock.authorPage ?? stock.sourcePage);
                }}
              >
                {stock.author}
              </a>
            </>
          )}
        </p>
      )}
    </li>
  );
}
