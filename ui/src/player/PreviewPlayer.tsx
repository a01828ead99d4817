// The program monitor: the timeline composed in the page from its tracks, one asset from the bin,
// or a template, played with media elements that read the project's files from the core's media
// endpoint. The host owns the playhead and the playing flag; the player advances the playhead
// while it plays and reports it back.

import { AudioLines, Film, Pause, Play, SkipBack, Volume2, VolumeX, X } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ComponentType,
  type RefObject,
} from "react";

import { use_language } from "../i18n/language";
import { translate_template, translate_ui } from "../i18n/translate";
import type { Asset, Clip, Timeline } from "../project/project_types";
import { clip_end } from "../project/project_view";
import { format_clock } from "../shared/clock";
import { HighlightedText } from "../shared/highlights";
import { asset_media_url } from "../bridge/media_url";
import {
  can_play,
  choose_layers,
  composite_media_time,
  fit_picture,
  is_graphic,
  layer_keys,
  layer_opacity,
  layer_style,
  media_to_timeline_time,
  shown_material,
  shown_time,
  source_in_step,
  source_target_time,
  type TemplatePreview,
} from "./player_layers";
import { SeekScheduler } from "./seek_scheduler";
import { count_render } from "../shared/render_count";
import { Button } from "../shared/button";

export type PreviewPlayerProps = {
  projectId?: string;
  assets: Asset[];
  timeline: Timeline;
  sourceId?: string;
  templatePreview?: TemplatePreview;
  time: number;
  setTime: (seconds: number) => void;
  playing: boolean;
  setPlaying: (playing: boolean) => void;
  importMedia: () => void;
  addAll: () => void;
  proxy: ReadonlySet<string>;
  preparePreview: (assetId: string) => void;
  busy: boolean;
  showCaptions?: boolean;
  /** Draws motion graphics; without it a graphic layer only keeps its place. */
  GraphicPicture?: ComponentType<GraphicPictureProps>;
};

/** What the player asks of the drawing of motion graphics: one frame of an MG asset, `time`
 * seconds into it, or of a template's demo content in a picture of the given size. */
export type GraphicPictureProps = {
  projectId?: string;
  assets: readonly Asset[];
  asset?: Asset;
  template?: { id: string; duration: number };
  time: number;
  width: number;
  height: number;
};

type Clock = () => number | undefined;

/** A media load that failed: which asset, in what was shown (project and previewed asset), and
 * whether at its compatible preview. */
type Failure = { assetId: string; shown: string; proxied: boolean };

function overlay_mode(params: unknown): boolean {
  return (params as { mode?: unknown } | undefined)?.mode === "overlay";
}

/** Whether a media element's load failed for a reason other than being stopped. */
function load_failed(media: HTMLMediaElement | null): boolean {
  const error = media?.error;
  return Boolean(error && error.code !== error.MEDIA_ERR_ABORTED);
}

/** The error handler of a media element, which reports a load that failed for a reason other
 * than being stopped; the element is also checked once it is committed, for each address. An
 * address the browser refuses outright (the page's content policy, a scheme it does not fetch)
 * fails as soon as the render that creates the element yields, and React hands the error event of
 * an element it has not committed yet to no handler: without the check once the element is in
 * the page, a slow render would leave such media waiting with no notice. */
function use_load_failure(
  element: RefObject<HTMLMediaElement | null>,
  address: string,
  report: () => void,
): () => void {
  const on_error = () => {
    if (load_failed(element.current)) report();
  };
  useEffect(() => {
    on_error();
    // The element's state is read once per address: a later failure comes by the event.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [address]);
  return on_error;
}

function media_url(projectId: string, asset: Asset, kind: "preview" | "source", proxied: boolean) {
  const base = asset_media_url(projectId, asset.id, kind);
  if (is_graphic(asset)) return `${base}?graphic=${encodeURIComponent(asset.path)}`;
  return proxied ? `${base}?gen=1` : base;
}

/** One clip of one asset drawn over the picture. */
function CompositeLayer({
  projectId,
  assets,
  asset,
  clip,
  time,
  playing,
  muted,
  standby,
  proxied,
  onBuffering,
  onFailed,
  GraphicPicture,
  picture,
  registerClock,
}: {
  projectId: string;
  assets: readonly Asset[];
  asset: Asset;
  clip: Clip;
  time: number;
  playing: boolean;
  muted: boolean;
  standby: boolean;
  proxied: boolean;
  onBuffering: (buffering: boolean) => void;
  onFailed: (assetId: string) => void;
  GraphicPicture?: ComponentType<GraphicPictureProps>;
  picture: { width: number; height: number };
  /** Given to the leading video layer, whose media time becomes the playback clock. */
  registerClock?: (clock: Clock | null) => void;
}) {
  const element = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const latest = useRef({ clip, time });
  latest.current = { clip, time };
  const media_time = composite_media_time(clip, time);
  const kind = asset.kind === "video" && !is_graphic(asset) ? "preview" : "source";
  const address = media_url(projectId, asset, kind, proxied);

  const synchronise = useCallback(() => {
    const media = element.current;
    if (!media) return;
    media.volume = Math.max(0, Math.min(1, clip.gain));
    media.muted = muted;
    if (media.readyState >= 1) {
      // While playing, a layer a little ahead of the clock plays on rather than jumping back: the
      // clock follows the leading layer, and a backward seek would stall the picture.
      const behind = media_time - media.currentTime;
      const off = playing ? behind > 0.5 || behind < -1.5 : Math.abs(behind) > 0.015;
      if (off) media.currentTime = media_time;
    }
    if (playing && !standby) media.play().catch(() => {});
    else media.pause();
  }, [clip.gain, muted, media_time, playing, standby]);

  useEffect(synchronise, [synchronise, proxied]);
  // The leading layer's clock: its media time while it plays, the given time while it waits.
  useEffect(() => {
    if (!registerClock) return;
    registerClock(() => {
      const media = element.current;
      const { clip: current, time: given } = latest.current;
      if (!media) return undefined;
      if (media.ended) return clip_end(current);
      if (media.seeking || media.readyState < 2 || media.paused) return given;
      return media_to_timeline_time(current, media.currentTime);
    });
    return () => registerClock(null);
  }, [registerClock]);
  useEffect(() => {
    const media = element.current;
    return () => media?.pause();
  }, [address]);

  const on_error = use_load_failure(element, address, () => onFailed(asset.id));
  const style = {
    ...layer_style(clip),
    opacity: standby ? 0 : layer_opacity(clip, time),
    visibility: standby ? ("hidden" as const) : undefined,
  };
  if (is_graphic(asset)) {
    return (
      <div className="player-layer graphic-layer" style={style} data-asset-id={asset.id}>
        {GraphicPicture && (
          <GraphicPicture
            projectId={projectId}
            assets={assets}
            asset={asset}
            time={media_time}
            width={picture.width}
            height={picture.height}
          />
        )}
      </div>
    );
  }
  if (asset.kind === "image")
    return (
      <img
        className="player-layer"
        style={style}
        src={address}
        alt=""
        draggable={false}
        onError={() => onFailed(asset.id)}
      />
    );
  if (asset.kind === "audio")
    return (
      <audio
        ref={element}
        src={address}
        preload="auto"
        onLoadedMetadata={synchronise}
        onError={on_error}
      />
    );
  const buffering = (value: boolean) => () => {
    if (!standby) onBuffering(value);
  };
  return (
    <video
      ref={element}
      className="player-layer"
      style={{ ...style, objectFit: "fill" }}
      src={address}
      preload="auto"
      playsInline
      onLoadedMetadata={synchronise}
      onLoadStart={buffering(true)}
      onWaiting={buffering(true)}
      onStalled={buffering(true)}
      onLoadedData={buffering(false)}
      onPlaying={buffering(false)}
      onCanPlay={buffering(false)}
      onSeeked={buffering(false)}
      onError={on_error}
    />
  );
}

type Delivered = { clip: Clip; time: number };

/** The one video element that plays a timeline made of one video asset, with a canvas that
 * holds the last decoded picture across seeks. */
function SourcePlayer({
  projectId,
  asset,
  clip,
  time,
  playing,
  followsClock,
  muted,
  proxied,
  registerClock,
  onBuffering,
  onFailed,
}: {
  projectId: string;
  asset: Asset;
  clip?: Clip;
  time: number;
  playing: boolean;
  /** `time` is the one the playback clock read from this video. */
  followsClock: boolean;
  muted: boolean;
  proxied: boolean;
  registerClock: (clock: Clock | null) => void;
  onBuffering: (buffering: boolean) => void;
  onFailed: (assetId: string) => void;
}) {
  const video = useRef<HTMLVideoElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const scheduler = useRef<SeekScheduler<Delivered> | null>(null);
  const [captured, set_captured] = useState<Delivered | null>(null);
  const [scheduler_busy, set_scheduler_busy] = useState(false);
  const [waiting, set_waiting] = useState(false);
  const [video_playing, set_video_playing] = useState(false);
  const address = media_url(projectId, asset, "preview", proxied);
  const latest = useRef({ clip, time, playing, muted });
  latest.current = { clip, time, playing, muted };

  const capture = useCallback(() => {
    const media = video.current;
    const target = canvas.current;
    if (!media || !target || media.readyState < 2 || !media.videoWidth) return false;
    target.width = media.videoWidth;
    target.height = media.videoHeight;
    target.getContext("2d")?.drawImage(media, 0, 0, target.width, target.height);
    return true;
  }, []);

  const apply_play_state = useCallback(() => {
    const media = video.current;
    if (!media) return;
    const { clip: current, playing: wanted, muted: quiet } = latest.current;
    media.muted = quiet;
    media.volume = Math.max(0, Math.min(1, current?.gain ?? 1));
    const ready =
      wanted && current && !scheduler.current?.busy && !media.seeking && media.readyState >= 2;
    if (ready) {
      if (media.paused)
        media.play().catch((error: unknown) => {
          if ((error as { name?: string })?.name !== "AbortError") onFailed(asset.id);
        });
    } else media.pause();
  }, [asset.id, onFailed]);

  useEffect(() => {
    const media = video.current;
    if (!media) return;
    const created = new SeekScheduler<Delivered>(
      media,
      (delivered) => {
        if (capture()) set_captured(delivered);
        apply_play_state();
      },
      set_scheduler_busy,
    );
    scheduler.current = created;
    return () => {
      created.dispose();
      if (scheduler.current === created) scheduler.current = null;
      media.pause();
    };
  }, [address, capture, apply_play_state]);

  useEffect(() => {
    const media = video.current;
    const seeks = scheduler.current;
    if (!media || !seeks) return;
    if (!clip) {
      media.pause();
      seeks.clear();
      set_captured(null);
      return;
    }
    const target = source_target_time(clip, time);
    const same_clip =
      captured &&
      captured.clip.id === clip.id &&
      captured.clip.in === clip.in &&
      captured.clip.at === clip.at;
    // The picture already shows the clip at this time (a refresh that brought the same clip
    // again, or the clock following the video): nothing to seek.
    if (
      same_clip &&
      !seeks.busy &&
      !media.seeking &&
      media.readyState >= 2 &&
      source_in_step(media.currentTime, target, playing, followsClock)
    ) {
      apply_play_state();
      return;
    }
    if (!seeks.busy && media.readyState >= 2 && capture())
      set_captured((old) => old ?? { clip, time });
    media.pause();
    seeks.request(target, { clip, time });
    apply_play_state();
    // The captured frame is read, not watched: a new frame must not start another seek, nor a
    // clip record that is new but the same in what it shows. Whether the time came from the clock
    // changes only with the time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [clip?.id, clip?.in, clip?.out, clip?.at, clip?.gain, time, playing, muted, address]);

  useEffect(() => {
    registerClock(() => {
      const media = video.current;
      const { clip: current, time: given } = latest.current;
      if (!current || !media) return undefined;
      const seeks = scheduler.current;
      if (media.ended && !seeks?.busy) return current.at + current.out - current.in;
      if (seeks?.busy || media.seeking || media.readyState < 2 || media.paused) return given;
      return media_to_timeline_time(current, media.currentTime);
    });
    return () => registerClock(null);
  }, [registerClock]);

  useEffect(() => {
    onBuffering(Boolean(clip) && (scheduler_busy || waiting));
  }, [clip, scheduler_busy, waiting, onBuffering]);
  useEffect(() => () => onBuffering(false), [onBuffering]);

  const on_error = use_load_failure(video, address, () => onFailed(asset.id));

  const notify = () => scheduler.current?.notify();
  const smooth = video_playing && !scheduler_busy && !waiting;
  const placed = captured ? layer_style(captured.clip) : undefined;
  return (
    <>
      <video
        ref={video}
        className="player-layer source-video"
        style={{ ...(clip ? layer_style(clip) : {}), visibility: clip ? "visible" : "hidden" }}
        src={address}
        preload="auto"
        playsInline
        onLoadedMetadata={notify}
        onLoadedData={notify}
        onSeeked={notify}
        onCanPlay={notify}
        onWaiting={() => {
          capture();
          set_waiting(true);
        }}
        onPlaying={() => {
          set_waiting(false);
          set_video_playing(true);
        }}
        onPause={() => set_video_playing(false)}
        onError={on_error}
      />
      <canvas
        ref={canvas}
        className="player-layer source-frame"
        style={{ ...placed, visibility: clip && captured && !smooth ? "visible" : "hidden" }}
      />
    </>
  );
}

/** The player renders again only when what it is given changes: the host's handlers are stable. */
export const PreviewPlayer = memo(PreviewPlayerView);

function PreviewPlayerView(props: PreviewPlayerProps) {
  count_render("player");
  use_language();
  const {
    projectId,
    assets,
    timeline,
    sourceId,
    templatePreview,
    time,
    setTime,
    playing,
    setPlaying,
    proxy,
    busy,
    GraphicPicture,
  } = props;
  const show_captions = props.showCaptions ?? true;
  const [muted, set_muted] = useState(false);
  const [failed, set_failed] = useState<Failure | null>(null);
  const [stage, set_stage] = useState({ width: 0, height: 0 });
  const [buffering, set_buffering] = useState(false);
  const clock = useRef<Clock | null>(null);
  const stage_ref = useRef<HTMLDivElement>(null);
  const region = useRef<HTMLElement>(null);

  const material = useMemo(
    () => shown_material(timeline, assets, sourceId, templatePreview),
    [timeline, assets, sourceId, templatePreview],
  );
  const fps = timeline.fps > 0 ? timeline.fps : 30;
  const at = shown_time(time, material.length, fps);
  const playable = can_play(material, assets) && Boolean(projectId || templatePreview);
  const by_id = useMemo(() => new Map(assets.map((asset) => [asset.id, asset])), [assets]);
  const choice = useMemo(() => choose_layers(material, assets, at), [material, assets, at]);
  // Idempotent, so a render that is thrown away and made again leaves the same keys.
  const layer_key_map = useRef(new Map<string, string>());
  const keys = layer_keys(layer_key_map.current, choice.layers);
  layer_key_map.current = keys;
  const source_asset = sourceId ? by_id.get(sourceId) : undefined;

  useLayoutEffect(() => {
    const element = stage_ref.current;
    if (!element) return;
    const measure = () => set_stage({ width: element.clientWidth, height: element.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // A failure belongs to what was shown (the project and the previewed asset) and to the address
  // the asset failed at: another material, or the asset's compatible preview made since, loads
  // afresh, and the failure no longer holds. A media element reports its failure once, so
  // nothing else forgets it: neither a new set of ready previews without this asset's nor a
  // change committed together with the report.
  const shown_key = `${projectId ?? ""}/${sourceId ?? ""}`;
  const holds = useCallback(
    (failure: Failure) =>
      failure.shown === shown_key && failure.proxied === proxy.has(failure.assetId),
    [shown_key, proxy],
  );
  useEffect(() => set_failed((old) => (old && holds(old) ? old : null)), [holds]);

  // The media elements' handlers depend on this one: it stays the same function whatever the
  // host passes, since a new one would tear their seeking down and pause them every render.
  const latest_host = useRef({ setPlaying, shown_key, proxy });
  latest_host.current = { setPlaying, shown_key, proxy };
  const fail = useCallback((asset_id: string) => {
    const { shown_key: shown, proxy: ready } = latest_host.current;
    set_failed({ assetId: asset_id, shown, proxied: ready.has(asset_id) });
    latest_host.current.setPlaying(false);
  }, []);

  const register_clock = useCallback((registered: Clock | null) => {
    clock.current = registered;
  }, []);

  // The playback clock: media time of the single video when it has one, else real time.
  const latest_time = useRef(time);
  latest_time.current = time;
  // The last time the clock reported, so that a render can tell it from a jump.
  const clock_time = useRef<number | null>(null);
  const follows_clock = playing && time === clock_time.current;
  useEffect(() => {
    if (!playing) return;
    let last = performance.now();
    let frame = requestAnimationFrame(function step(now) {
      const elapsed = (now - last) / 1000;
      last = now;
      const reported = !templatePreview ? clock.current?.() : undefined;
      const next = Math.min(material.length, reported ?? latest_time.current + elapsed);
      clock_time.current = next;
      setTime(next);
      latest_time.current = next;
      if (next >= material.length) {
        setPlaying(false);
        return;
      }
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, material.length, templatePreview, setTime, setPlaying]);

  const toggle = () => {
    if (!playable) return;
    if (!playing && time >= material.length) setTime(0);
    setPlaying(!playing);
  };

  const ratio =
    source_asset && source_asset.kind !== "audio" && source_asset.width && source_asset.height
      ? source_asset.width / source_asset.height
      : timeline.width / timeline.height;
  const picture = fit_picture(stage, ratio);
  const captions =
    material.kind === "timeline" && show_captions
      ? (timeline.captions ?? []).filter((caption) => caption.start <= at && at < caption.end)
      : [];
  const empty = !templatePreview && (!projectId || material.length <= 0);
  const failed_asset = failed && holds(failed) ? by_id.get(failed.assetId) : undefined;

  let label = "";
  if (templatePreview) {
    label =
      translate_template(templatePreview, "name") +
      " · " +
      (overlay_mode(templatePreview.defaults) ? translate_ui("透明叠加 · ") : "") +
      translate_ui("演示内容");
  } else if (source_asset && is_graphic(source_asset)) {
    label =
      source_asset.name +
      " · " +
      (overlay_mode(source_asset.graphic?.params) ? translate_ui("透明叠加 · ") : "") +
      (source_asset.graphic?.templateId === "custom-scene"
        ? translate_ui("自定义动画")
        : translate_ui("MG 动画"));
  }

  const single = choice.single;
  // Without a single source player, the first live video layer keeps the clock.
  const leader = single
    ? undefined
    : choice.layers.find((layer) => {
        const asset = by_id.get(layer.clip.assetId);
        return !layer.standby && asset?.kind === "video" && !is_graphic(asset);
      });
  const single_asset = single ? by_id.get(single.assetId) : undefined;
  const layers_play = playing && !buffering;
  // A graphic on screen is usually centred: the paused player's play button then keeps to a
  // corner instead of covering it.
  const graphic_on_screen =
    Boolean(templatePreview) ||
    (source_asset !== undefined && is_graphic(source_asset)) ||
    choice.layers.some((layer) => {
      const asset = by_id.get(layer.clip.assetId);
      return !layer.standby && asset !== undefined && is_graphic(asset);
    });

  return (
    <section
      ref={region}
      className="preview-player"
      tabIndex={-1}
      aria-label={translate_ui("播放器")}
      onPointerDown={(event) => {
        if (!(event.target as Element).closest("input, button, textarea"))
          region.current?.focus({ preventScroll: true });
      }}
    >
      <div className="player-stage" ref={stage_ref}>
        {empty ? (
          <div className="player-empty">
            <Film size={28} />
            <p>
              {assets.length > 0
                ? translate_ui("将素材加入时间轴，开始剪辑")
                : translate_ui("导入素材，开始你的项目")}
            </p>
            <p className="player-empty-note">
              {translate_ui("视频、音频、图片，都在同一个项目里")}
            </p>
            <button
              type="button"
              disabled={busy}
              onClick={assets.length > 0 ? props.addAll : props.importMedia}
            >
              {assets.length > 0 ? translate_ui("顺序加入时间轴") : translate_ui("导入素材")}
            </button>
          </div>
        ) : (
          <div
            className={
              templatePreview || (source_asset && overlay_mode(source_asset.graphic?.params))
                ? "player-picture demo-background"
                : "player-picture"
            }
            style={{ width: picture.width, height: picture.height }}
            onClick={toggle}
          >
            {templatePreview && GraphicPicture && (
              <div className="player-layer graphic-layer" style={{ inset: 0 }}>
                <GraphicPicture
                  assets={assets}
                  template={templatePreview}
                  time={at}
                  width={timeline.width}
                  height={timeline.height}
                />
              </div>
            )}
            {projectId && single && single_asset && (
              <SourcePlayer
                key={`${projectId}/${sourceId ?? ""}/${single.assetId}`}
                projectId={projectId}
                asset={single_asset}
                clip={single.clip}
                time={at}
                playing={playing}
                followsClock={follows_clock}
                muted={muted || single.muted}
                proxied={proxy.has(single.assetId)}
                registerClock={register_clock}
                onBuffering={set_buffering}
                onFailed={fail}
              />
            )}
            {projectId &&
              choice.layers.map((layer) => {
                const asset = by_id.get(layer.clip.assetId);
                if (!asset) return null;
                return (
                  <CompositeLayer
                    key={keys.get(layer.clip.id)}
                    projectId={projectId}
                    assets={assets}
                    asset={asset}
                    clip={layer.clip}
                    time={at}
                    playing={layers_play && !layer.standby}
                    muted={muted || layer.muted}
                    standby={layer.standby}
                    proxied={proxy.has(asset.id)}
                    onBuffering={() => {}}
                    onFailed={fail}
                    GraphicPicture={GraphicPicture}
                    picture={{ width: timeline.width, height: timeline.height }}
                    registerClock={layer === leader ? register_clock : undefined}
                  />
                );
              })}
            {source_asset?.kind === "audio" && (
              <div className="player-audio">
                <AudioLines size={28} />
                <span>{source_asset.name || translate_ui("音频 / 空白画面")}</span>
              </div>
            )}
            {captions.length > 0 && (
              <div className="player-captions" style={{ fontSize: 0.036 * picture.height }}>
                {captions.map((caption) => (
                  <p key={caption.id}>
                    {caption.highlight && !caption.highlights?.length ? (
                      <mark>{caption.text}</mark>
                    ) : (
                      <HighlightedText text={caption.text} highlights={caption.highlights} />
                    )}
                  </p>
                ))}
              </div>
            )}
            {label && <div className="player-label">{label}</div>}
            {!playing && playable && (
              <button
                type="button"
                className={graphic_on_screen ? "player-big-play corner" : "player-big-play"}
                aria-label={translate_ui("播放预览")}
                title={translate_ui("播放预览")}
                onClick={(event) => {
                  event.stopPropagation();
                  toggle();
                }}
              >
                <Play size={32} />
              </button>
            )}
          </div>
        )}
        {failed_asset && !templatePreview && (
          <div className="player-notice" role="alert">
            <span>
              {translate_ui("暂时无法预览：")}
              {failed_asset.name}
            </span>
            {failed_asset.kind === "video" && !proxy.has(failed_asset.id) && (
              <button
                type="button"
                disabled={busy}
                onClick={() => {
                  setPlaying(false);
                  props.preparePreview(failed_asset.id);
                }}
              >
                {translate_ui("生成兼容预览")}
              </button>
            )}
            <button type="button" onClick={() => set_failed(null)}>
              <X size={14} />
              {translate_ui("关闭")}
            </button>
          </div>
        )}
      </div>
      <div className="player-transport">
        <Button
          variant="icon"
          label={translate_ui("回到开头")}
          disabled={!playable}
          onClick={() => setTime(0)}
        >
          <SkipBack size={16} />
        </Button>
        <Button
          variant="icon"
          label={translate_ui(playing ? "暂停" : "播放")}
          disabled={!playable}
          onClick={toggle}
        >
          {playing ? <Pause size={16} /> : <Play size={16} />}
        </Button>
        <span className="player-clock">
          <span>
            {format_clock(time)} / {format_clock(material.length)}
          </span>
        </span>
        <Button
          variant="icon"
          label={translate_ui(muted ? "取消静音" : "静音")}
          onClick={() => set_muted((on) => !on)}
        >
          {muted ? <VolumeX size={16} /> : <Volume2 size={16} />}
        </Button>
      </div>
    </section>
  );
}
