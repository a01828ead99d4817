// The transcript tab of the asset bin: turns the speech of chosen tracks into the timeline's
// captions, and lists the captions for search, correction and removal.

import { Check, Highlighter, LoaderCircle, Mic, Search, Square, Trash2 } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";

import type { Job } from "../project/app_data";
import { use_language } from "../i18n/language";
import { translate_message, translate_ui } from "../i18n/translate";
import { format_clock } from "../shared/clock";
import { HighlightedText } from "../shared/highlights";
import type { Caption, Project } from "../project/project_types";
import {
  candidate_tracks,
  chosen_tracks,
  is_stale,
  project_captions,
  read_captions_mark,
  render_revision,
  store_captions_mark,
  read_transcript_lines,
  stored_agent_kind,
  transcribe_tracks,
  type TranscriptLine,
  transcription_running,
  visible_captions,
  type JobRecord,
} from "./transcript_model";
import { count_render } from "../shared/render_count";
import {
  cancel_job,
  has_bridge,
  highlight_captions,
  on_project_changed,
  project_tool,
  refresh,
  set_timeline,
} from "../project/operations";
import { CREDITS_CHANGED, emit_page_event } from "../project/page_events";
import { AutoGrowTextarea } from "../shared/AutoGrowTextarea";
import { Button } from "../shared/button";
import { ModalFrame } from "../shared/ModalFrame";
import { use_stable_callback } from "../shared/stable_callback";
import { WindowedList } from "../shared/WindowedList";

/** The height of one caption row of the list, in pixels (one line of text). */
const ROW_HEIGHT = 28;

export type TranscriptPanelProps = {
  // Labels given to onError are the Chinese texts; the host translates the whole notice.
  project?: Project;
  onUpdate: (project: Project) => void;
  onSeek: (seconds: number) => void;
  onError: (label: string, failure: unknown) => void;
  onClearNotice: () => void;
  busy: boolean;
  jobs: readonly Job[];
};

function desktop_only(): Error {
  return new Error(translate_ui("此功能需要桌面版本"));
}

/** A tool call with the project id added. */
function call_tool(project_id: string, name: string, args: Record<string, unknown>) {
  if (!has_bridge()) return Promise.reject(desktop_only());
  return project_tool(project_id, name, args);
}

/** The panel renders again only when what it is given changes: the host's handlers are stable. */
export const TranscriptPanel = memo(TranscriptPanelView);

function TranscriptPanelView({
  project,
  onUpdate,
  onSeek,
  onError,
  onClearNotice,
  busy,
  jobs,
}: TranscriptPanelProps) {
  count_render("transcript");
  use_language();
  const [search, set_search] = useState("");
  const [transcribing, set_transcribing] = useState(false);
  const [job, set_job] = useState<JobRecord | undefined>(undefined);
  const [highlighting, set_highlighting] = useState(false);
  const [menu_open, set_menu_open] = useState(false);
  const [choices, set_choices] = useState<Record<string, string[]>>({});
  const [captions_mark, set_captions_mark] = useState(() =>
    project ? read_captions_mark(project.id) : { revision: 0 },
  );
  // The question before edited captions are replaced, answered through `resolve`.
  const [replace_question, set_replace_question] = useState<{
    edits: number;
    resolve: (replace: boolean) => void;
  }>();
  const running = useRef(false);
  // The run reads the newest project the frame gave, not the one of the render that started it.
  const held = useRef(project);
  if (project && (held.current?.id !== project.id || held.current.revision <= project.revision))
    held.current = project;

  // Transcripts made elsewhere (the command line, an agent) write no captions: until there are
  // captions the panel lists the stored transcript's lines. They are read once for each revision
  // of the project the panel is given (the first included), when the core announces a change of
  // the project ("project-changed"), and when a transcription run elsewhere ends; a refresh that
  // brings the same revision reads nothing. A read renders only when the lines differ from those
  // shown. Nothing is read during a transcription, which reads the transcripts itself.
  const [lines, set_lines] = useState<{ project: string; lines: TranscriptLine[] }>();
  const shown_lines = useRef(lines);
  shown_lines.current = lines;
  const held_jobs = useRef(jobs);
  held_jobs.current = jobs;
  const held_transcribing = useRef(transcribing);
  held_transcribing.current = transcribing;
  const reading = useRef(false);
  const read_again = useRef(false);
  // The project id and revision of the last read.
  const read_for = useRef<string | undefined>(undefined);
  const read_lines = useRef(() => {});
  read_lines.current = () => {
    const current = held.current;
    if (!current || !has_bridge() || project_captions(current).length > 0) return;
    if (held_transcribing.current || transcription_running(current, held_jobs.current)) return;
    if (reading.current) {
      read_again.current = true;
      return;
    }
    reading.current = true;
    const { id, revision } = current;
    read_for.current = `${id}:${revision}`;
    read_transcript_lines(current, (name, args) => call_tool(id, name, args))
      .then((read) => {
        const shown = shown_lines.current;
        const before = shown?.project === id ? shown.lines : [];
        if (JSON.stringify(before) !== JSON.stringify(read))
          set_lines({ project: id, lines: read });
      })
      .catch(() => undefined)
      .finally(() => {
        reading.current = false;
        if (read_again.current) {
          read_again.current = false;
          read_lines.current();
        }
      });
  };
  const project_id = project?.id;
  useEffect(() => {
    if (!project_id || !has_bridge()) return;
    return on_project_changed((payload: unknown) => {
      const id = (payload as { projectId?: unknown } | null)?.projectId;
      if (id === undefined || id === project_id) read_lines.current();
    });
  }, [project_id]);
  const transcription_busy =
    transcribing || (project ? transcription_running(project, jobs) : false);
  const busy_before = useRef(transcription_busy);
  useEffect(() => {
    const ended = busy_before.current && !transcription_busy;
    busy_before.current = transcription_busy;
    if (!project || (!ended && read_for.current === `${project.id}:${project.revision}`)) return;
    read_lines.current();
    // Only a new revision or the end of a transcription starts a read; the lines it sets need
    // none, and neither does a refresh that brings the same revision.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project?.id, project?.revision, transcription_busy]);
  // Captions made before the panel kept the clip basis: while the render revision is still the one
  // they were made at, the clips are the ones they were made from.
  useEffect(() => {
    if (!project || captions_mark.basis !== undefined || project_captions(project).length === 0)
      return;
    if (captions_mark.revision === render_revision(project))
      set_captions_mark(store_captions_mark(project));
  }, [project, captions_mark]);

  // The rows are derived once per record of the project and search, and each row is memoised,
  // so a search or a refresh renders only the rows that appear or changed.
  const captions = useMemo(() => (project ? project_captions(project) : []), [project]);
  const shown_captions = useMemo(() => visible_captions(captions, search), [captions, search]);
  const held_captions = useRef(captions);
  held_captions.current = captions;
  const held_save = useRef<(next: Caption[], reason: string) => Promise<void>>(async () => {});
  const save_text = use_stable_callback((id: string, text: string) =>
    held_save.current(
      held_captions.current.map((other) => (other.id === id ? { ...other, text } : other)),
      "编辑文稿",
    ),
  );
  const delete_caption = use_stable_callback((id: string) =>
    held_save.current(
      held_captions.current.filter((other) => other.id !== id),
      "删除文稿条目",
    ),
  );
  const seek = use_stable_callback(onSeek);

  if (!project)
    return (
      <div className="transcript-panel">
        <p className="transcript-note">{translate_ui("创建项目后，这里会显示时间轴文稿。")}</p>
      </div>
    );

  const candidates = candidate_tracks(project);
  const chosen = chosen_tracks(candidates, choices[project.id]);
  const busy_transcription = transcribing || transcription_running(project, jobs);
  const stale = is_stale(project, captions_mark, busy_transcription);
  const rows_disabled = busy || busy_transcription;
  const source_lines = lines?.project === project.id ? lines.lines : [];

  const toggle_track = (track_id: string) =>
    set_choices((old) => ({
      ...old,
      [project.id]: chosen.includes(track_id)
        ? chosen.filter((id) => id !== track_id)
        : [...chosen, track_id],
    }));

  const transcribe = async (track_ids: string[]) => {
    if (running.current || busy_transcription || track_ids.length === 0) return;
    const reachable = has_bridge();
    running.current = true;
    onClearNotice();
    set_transcribing(true);
    try {
      if (!reachable) throw desktop_only();
      await transcribe_tracks(project, track_ids, {
        tool: (name, args) => call_tool(project.id, name, args),
        refresh: () => refresh(),
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        held: () => held.current ?? project,
        onJob: set_job,
        onCaptions: (updated) => {
          held.current = updated;
          onUpdate(updated);
          set_captions_mark(store_captions_mark(updated));
        },
        confirmReplace: (edits) =>
          new Promise<boolean>((resolve) =>
            set_replace_question({
              edits,
              resolve: (replace) => {
                set_replace_question(undefined);
                resolve(replace);
              },
            }),
          ),
      });
    } catch (failure) {
      onError("转录", failure);
    } finally {
      running.current = false;
      set_transcribing(false);
      set_job(undefined);
    }
  };

  const stop = () => {
    if (!job) return;
    if (has_bridge()) cancel_job(job.id).catch((failure: unknown) => onError("停止转录", failure));
  };

  const highlight = async () => {
    if (!has_bridge() || highlighting) return;
    onClearNotice();
    set_highlighting(true);
    try {
      onUpdate(await highlight_captions(project.id, project.revision, stored_agent_kind()));
    } catch (failure) {
      onError("自动画重点", failure);
    } finally {
      set_highlighting(false);
      emit_page_event(CREDITS_CHANGED);
    }
  };

  const save_captions = async (next: Caption[], reason: string) => {
    if (!has_bridge() || !project.timeline) return;
    onClearNotice();
    try {
      onUpdate(
        await set_timeline(
          project.id,
          project.revision,
          { ...project.timeline, captions: next },
          reason,
        ),
      );
    } catch (failure) {
      onError(reason, failure);
    }
  };

  held_save.current = save_captions;

  // The track menu closes as a popover does: on Escape and on a press outside it and its button.
  const actions = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menu_open) return;
    const on_key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      set_menu_open(false);
    };
    const on_press = (event: PointerEvent) => {
      if (!actions.current?.contains(event.target as Node | null)) set_menu_open(false);
    };
    document.addEventListener("keydown", on_key);
    document.addEventListener("pointerdown", on_press);
    return () => {
      document.removeEventListener("keydown", on_key);
      document.removeEventListener("pointerdown", on_press);
    };
  }, [menu_open]);

  const transcribe_label = busy_transcription
    ? translate_ui("正在转录")
    : translate_ui("选择转录轨道");

  return (
    <div className="transcript-panel">
      <div className="transcript-toolbar">
        <label className="transcript-search">
          <Search size={14} aria-hidden />
          <input
            type="search"
            value={search}
            aria-label={translate_ui("搜索文稿")}
            placeholder={translate_ui("搜索文稿")}
            onChange={(event) => set_search(event.target.value)}
          />
        </label>
        <div className="transcript-actions" ref={actions}>
          <button
            type="button"
            className="transcript-button"
            title={transcribe_label}
            aria-label={transcribe_label}
            aria-expanded={menu_open}
            disabled={busy || busy_transcription || candidates.length === 0}
            onClick={() => set_menu_open((open) => !open)}
          >
            {busy_transcription ? <LoaderCircle size={14} className="spin" /> : <Mic size={14} />}
            <span>{transcribe_label}</span>
          </button>
          {transcribing && job && (
            <button
              type="button"
              className="transcript-button"
              disabled={job.status !== "running"}
              onClick={stop}
            >
              <Square size={14} />
              <span>{translate_ui("停止转录")}</span>
            </button>
          )}
          {captions.length > 0 && (
            <button
              type="button"
              className="transcript-button"
              disabled={busy || busy_transcription || highlighting}
              onClick={() => void highlight()}
            >
              {highlighting ? (
                <LoaderCircle size={14} className="spin" />
              ) : (
                <Highlighter size={14} />
              )}
              <span>{highlighting ? translate_ui("正在画重点") : translate_ui("自动画重点")}</span>
            </button>
          )}
          {menu_open && !busy_transcription && (
            <div className="transcript-track-menu" role="menu">
              <p className="transcript-menu-heading">{translate_ui("转录哪些轨道")}</p>
              {candidates.map(({ track, assetNames }) => {
                const names = assetNames.join("、");
                const checked = chosen.includes(track.id);
                return (
                  <button
                    key={track.id}
                    type="button"
                    role="menuitemcheckbox"
                    aria-checked={checked}
                    className="transcript-track-item"
                    title={names}
                    onClick={() => toggle_track(track.id)}
                  >
                    <span className="transcript-check">{checked && <Check size={12} />}</span>
                    <span>
                      <strong>{track.name}</strong>
                      <small>{names}</small>
                    </span>
                  </button>
                );
              })}
              <button
                type="button"
                className="transcript-start"
                disabled={chosen.length === 0}
                onClick={() => {
                  set_menu_open(false);
                  void transcribe([...chosen]);
                }}
              >
                {translate_ui("转录所选轨道（{0}）", [chosen.length])}
              </button>
            </div>
          )}
        </div>
      </div>
      {busy_transcription && (
        <p className="transcript-status" role="status">
          {job?.message ? translate_message(job.message) : translate_ui("正在转录所选轨道…")}
        </p>
      )}
      {stale && (
        <p className="transcript-stale">
          {translate_ui("内容有变动，文稿可能不是最新，建议重新转录。")}
        </p>
      )}
      {captions.length === 0 && !busy_transcription && source_lines.length === 0 && (
        <p className="transcript-note">
          {translate_ui("还没有文稿。选择需要转录的轨道，生成文字稿。")}
        </p>
      )}
      {captions.length === 0 && !busy_transcription && source_lines.length > 0 && (
        <>
          <p className="transcript-note">
            {translate_ui("已有文稿。转录所选轨道即可把它变成字幕。")}
          </p>
          <ol className="transcript-list transcript-source">
            {visible_lines(source_lines, search).map((line) => (
              <li key={line.key} className="transcript-row transcript-source-row">
                <span className="transcript-time">{format_clock(line.start)}</span>
                <span className="transcript-text">{line.text}</span>
              </li>
            ))}
          </ol>
        </>
      )}
      <WindowedList
        className="transcript-list"
        items={shown_captions}
        rowHeight={ROW_HEIGHT}
        itemKey={(caption) => caption.id}
        renderRow={(caption) => (
          <TranscriptRow
            caption={caption}
            disabled={rows_disabled}
            onSeek={seek}
            onSave={save_text}
            onDelete={delete_caption}
          />
        )}
      />
      {replace_question &&
        createPortal(
          <ModalFrame onClose={() => replace_question.resolve(false)}>
            <div
              className="confirm-dialog"
              role="alertdialog"
              aria-modal="true"
              aria-labelledby="replace-captions-title"
            >
              <h2 id="replace-captions-title">{translate_ui("替换已修改的文稿？")}</h2>
              <p>
                {translate_ui(
                  "重新转录会按文稿重新生成字幕，{0} 处修改（改过的文字、删除或添加的条目）将丢失。可撤销。",
                  [replace_question.edits],
                )}
              </p>
              <div className="dialog-actions">
                <button type="button" onClick={() => replace_question.resolve(false)}>
                  {translate_ui("保留修改")}
                </button>
                <button
                  type="button"
                  className="danger"
                  onClick={() => replace_question.resolve(true)}
                >
                  {translate_ui("替换文稿")}
                </button>
              </div>
            </div>
          </ModalFrame>,
          document.body,
        )}
    </div>
  );
}

/** The lines containing the search text, whatever its case, in their order. */
function visible_lines(lines: readonly TranscriptLine[], search: string): TranscriptLine[] {
  const needle = search.toLowerCase();
  return lines.filter((line) => line.text.toLowerCase().includes(needle));
}

const TranscriptRow = memo(function TranscriptRow({
  caption,
  disabled,
  onSeek,
  onSave,
  onDelete,
}: {
  caption: Caption;
  disabled: boolean;
  onSeek: (seconds: number) => void;
  onSave: (id: string, text: string) => void;
  onDelete: (id: string) => void;
}) {
  use_language();
  const [editing, set_editing] = useState(false);
  const [text, set_text] = useState(caption.text);
  const area = useRef<HTMLTextAreaElement>(null);
  // Escape leaves the area with the text restored; the blur that follows must not save.
  const cancelled = useRef(false);

  useEffect(() => {
    if (!editing || !area.current) return;
    // The row is one line high: the box opens on the text's first line, the caret before it,
    // instead of scrolled to its end where the first line of a wrapped text is out of sight.
    area.current.focus();
    area.current.setSelectionRange(0, 0);
    area.current.scrollTop = 0;
  }, [editing]);

  const finish = () => {
    set_editing(false);
    if (cancelled.current) {
      cancelled.current = false;
      set_text(caption.text);
      return;
    }
    if (text !== caption.text) void onSave(caption.id, text);
  };

  return (
    <div className="transcript-row">
      <button
        type="button"
        className="transcript-time"
        disabled={disabled}
        onClick={() => onSeek(caption.start)}
      >
        {format_clock(caption.start)}
      </button>
      {editing ? (
        <AutoGrowTextarea
          ref={area}
          minRows={1}
          maxRows={1}
          className="transcript-edit"
          aria-label={translate_ui("文稿文字")}
          value={text}
          onChange={(event) => set_text(event.target.value)}
          onBlur={finish}
          onKeyDown={(event) => {
            // The keys that pick or drop a candidate belong to the input method.
            if (event.nativeEvent.isComposing) return;
            if (event.key === "Escape") {
              event.preventDefault();
              event.stopPropagation();
              cancelled.current = true;
              area.current?.blur();
            } else if (event.key === "Enter" && !event.shiftKey) {
              event.preventDefault();
              area.current?.blur();
            }
          }}
        />
      ) : (
        <button
          type="button"
          className="transcript-text"
          title={translate_ui("点击编辑文字")}
          disabled={disabled}
          onClick={() => {
            set_text(caption.text);
            set_editing(true);
          }}
        >
          <HighlightedText text={caption.text} highlights={caption.highlights} />
        </button>
      )}
      <Button
        variant="icon"
        label={translate_ui("删除这条文稿")}
        className="transcript-delete"
        disabled={disabled}
        onClick={() => void onDelete(caption.id)}
      >
        <Trash2 size={14} />
      </Button>
    </div>
  );
});
