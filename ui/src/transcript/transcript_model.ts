// What the transcript panel derives from a project and the run that turns the speech of chosen
// tracks into captions: an existing transcript is reused, otherwise a recognition job is started
// and waited for, then the core writes the captions from the transcript.

import type { Job } from "../project/app_data";
import { translate_ui } from "../i18n/translate";
import { project_timeline_view } from "../project/project_view";
import type { Asset, Caption, Project, Track } from "../project/project_types";

/** Polls of a running job, one a second: 30 minutes. */
export const MAX_JOB_POLLS = 1800;
export const JOB_POLL_MS = 1000;

export const CAPTIONS_REVISION_KEY = "vantory.captionsRev.";
/** The clip basis (`transcript_basis`) of the captions last made by the panel, per project. */
export const CAPTIONS_BASIS_KEY = "vantory.captionsBasis.";

export type CandidateTrack = { track: Track; assetNames: string[] };

/** Enabled tracks holding an enabled clip of an asset with sound, with the distinct names of the
 * assets of their enabled clips. */
export function candidate_tracks(project: Project | undefined): CandidateTrack[] {
  if (!project) return [];
  const { assets, timeline } = project_timeline_view(project);
  const by_id = new Map(assets.map((asset) => [asset.id, asset]));
  const candidates: CandidateTrack[] = [];
  for (const track of timeline.tracks) {
    if (!track.enabled) continue;
    const clips = timeline.clips.filter((clip) => clip.trackId === track.id && clip.enabled);
    if (!clips.some((clip) => by_id.get(clip.assetId)?.hasAudio)) continue;
    const names: string[] = [];
    for (const clip of clips) {
      const name = by_id.get(clip.assetId)?.name;
      if (name !== undefined && !names.includes(name)) names.push(name);
    }
    candidates.push({ track, assetNames: names });
  }
  return candidates;
}

/** The stored choice restricted to the candidates, or the video tracks among them (all of them
 * when none is a video track) when nothing was chosen for the project. */
export function chosen_tracks(
  candidates: readonly CandidateTrack[],
  stored: readonly string[] | undefined,
): string[] {
  const ids = candidates.map((candidate) => candidate.track.id);
  if (stored) return stored.filter((id) => ids.includes(id));
  const video = candidates.filter((candidate) => candidate.track.kind === "video");
  return (video.length > 0 ? video : candidates).map((candidate) => candidate.track.id);
}

export function project_captions(project: Project | undefined): Caption[] {
  return project?.timeline?.captions ?? [];
}

export function render_revision(project: Project): number {
  return project.renderRevision ?? project.revision;
}

/** What captions made from transcripts depend on: which source each clip plays, from where, on
 * which track and when. Caption edits, highlights, names and gains leave it as it is. */
export function transcript_basis(project: Project): string {
  const paths = new Map((project.assets ?? []).map((asset) => [asset.id, asset.path]));
  const clips = (project.timeline?.clips ?? []).map((clip) => [
    clip.assetId,
    paths.get(clip.assetId) ?? null,
    clip.trackId,
    clip.enabled,
    clip.at,
    clip.in,
    clip.out,
  ]);
  // FNV-1a over the text: short enough to keep per project whatever the number of clips.
  const text = JSON.stringify(clips);
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${clips.length}:${hash.toString(16)}`;
}

/** What the panel knows of the captions it made last: the render revision, and the clip basis
 * where one was stored. */
export type CaptionsMark = { revision: number; basis?: string };

/** The captions may no longer match the speech: the clips they were made from have changed
 * since. Without a stored basis (captions made before bases were kept) any change of the render
 * revision counts. */
export function is_stale(project: Project, mark: CaptionsMark, transcribing: boolean) {
  if (project_captions(project).length === 0 || transcribing) return false;
  return mark.basis !== undefined
    ? mark.basis !== transcript_basis(project)
    : mark.revision !== render_revision(project);
}

export function transcription_running(project: Project | undefined, jobs: readonly Job[]) {
  return (
    project !== undefined &&
    jobs.some(
      (job) =>
        job.projectId === project.id && job.kind === "transcribe" && job.status === "running",
    )
  );
}

/** The captions containing the search text, whatever its case, by start. Without search text,
 * captions already in that order come back as the very list, so that clearing the search of
 * thousands of captions neither copies nor lower-cases them. */
export function visible_captions(captions: readonly Caption[], search: string): readonly Caption[] {
  if (
    search === "" &&
    captions.every((caption, i) => i === 0 || captions[i - 1].start <= caption.start)
  )
    return captions;
  const needle = search.toLowerCase();
  return captions
    .filter((caption) => caption.text.toLowerCase().includes(needle))
    .sort((a, b) => a.start - b.start);
}

/** The assets with sound used by an enabled clip on one of the tracks, in the project's order. */
export function assets_to_transcribe(project: Project, track_ids: readonly string[]): Asset[] {
  const { assets, timeline } = project_timeline_view(project);
  const used = new Set(
    timeline.clips
      .filter((clip) => clip.enabled && track_ids.includes(clip.trackId))
      .map((clip) => clip.assetId),
  );
  return assets.filter((asset) => asset.hasAudio && used.has(asset.id));
}

export function read_captions_mark(project_id: string): CaptionsMark {
  try {
    const value = Number(localStorage.getItem(CAPTIONS_REVISION_KEY + project_id));
    const basis = localStorage.getItem(CAPTIONS_BASIS_KEY + project_id);
    return { revision: Number.isFinite(value) ? value : 0, ...(basis ? { basis } : {}) };
  } catch {
    return { revision: 0 };
  }
}

/** Marks the project's captions as made from its clips as they are now. */
export function store_captions_mark(project: Project): CaptionsMark {
  const mark = { revision: render_revision(project), basis: transcript_basis(project) };
  try {
    localStorage.setItem(CAPTIONS_REVISION_KEY + project.id, String(mark.revision));
    localStorage.setItem(CAPTIONS_BASIS_KEY + project.id, mark.basis);
  } catch {
    // A mark that cannot be kept only shows the stale notice again later.
  }
  return mark;
}

type Utterance = { start: number; end: number; text: unknown };

/** The captions of `asset_id` that making them again on the tracks would replace, as the core
 * chooses them: every caption of the asset, or with tracks those without a track or on one. */
function replaced_captions(project: Project, asset_id: string, track_ids: readonly string[]) {
  return project_captions(project).filter(
    (caption) =>
      caption.assetId === asset_id &&
      (typeof caption.trackId !== "string" || track_ids.includes(caption.trackId)),
  );
}

/** How many of the user's edits making the asset's captions again from its transcript would
 * lose: captions whose text differs from the transcript's, and rows deleted or added. A caption
 * matches what the transcript gives at the same track and times, computed as the core does. */
export function count_caption_edits(
  project: Project,
  asset_id: string,
  track_ids: readonly string[],
  utterances: readonly Utterance[],
): number {
  const existing = replaced_captions(project, asset_id, track_ids);
  if (existing.length === 0) return 0;
  const key = (track: unknown, start: number, end: number) =>
    `${typeof track === "string" ? track : ""}|${Math.round(start * 1000)}|${Math.round(end * 1000)}`;
  const made = new Map<string, unknown[]>();
  let made_count = 0;
  for (const clip of project.timeline?.clips ?? []) {
    if (clip.assetId !== asset_id || clip.enabled !== true || !track_ids.includes(clip.trackId))
      continue;
    for (const utterance of utterances) {
      const start = Math.max(utterance.start, clip.in);
      const end = Math.min(utterance.end, clip.out);
      if (!(end > start)) continue;
      const at = key(clip.trackId, start + clip.at - clip.in, end + clip.at - clip.in);
      made.set(at, [...(made.get(at) ?? []), utterance.text]);
      made_count++;
    }
  }
  let edits = 0;
  let matched = 0;
  for (const caption of existing) {
    // A caption without a track matches what any chosen track gives at its times.
    const keys =
      typeof caption.trackId === "string"
        ? [key(caption.trackId, caption.start, caption.end)]
        : track_ids.map((track) => key(track, caption.start, caption.end));
    const found = keys.find((candidate) => (made.get(candidate)?.length ?? 0) > 0);
    if (found === undefined) {
      edits++;
      continue;
    }
    const texts = made.get(found)!;
    const same = texts.indexOf(caption.text);
    texts.splice(same >= 0 ? same : 0, 1);
    matched++;
    if (same < 0) edits++;
  }
  return edits + (made_count - matched);
}

export type JobRecord = { id: string; status?: string; message?: string; error?: string };

export type TranscribeCalls = {
  tool(name: string, args: Record<string, unknown>): Promise<unknown>;
  refresh(): Promise<{ jobs?: JobRecord[] } | null | undefined>;
  sleep(ms: number): Promise<void>;
  /** The newest copy of the project the caller holds, whose revision the captions must match. */
  held(): Project;
  /** The job of the asset being transcribed, or none once the asset is done. */
  onJob(job: JobRecord | undefined): void;
  /** A project with new captions. */
  onCaptions(project: Project): void;
  /** Asks whether captions carrying the user's edits may be replaced, naming how many edits
   * would be lost; no ends the run before them. */
  confirmReplace(edits: number): Promise<boolean>;
};

/** One utterance of a stored transcript, as the panel lists it before captions are made. */
export type TranscriptLine = { key: string; start: number; text: string };

/** The utterances of the stored transcripts of the assets that the candidate tracks would
 * transcribe, asset after asset; an asset without a transcript (a failing "get_transcript")
 * gives none. */
export async function read_transcript_lines(
  project: Project,
  tool: TranscribeCalls["tool"],
): Promise<TranscriptLine[]> {
  const track_ids = candidate_tracks(project).map((candidate) => candidate.track.id);
  const lines: TranscriptLine[] = [];
  for (const asset of assets_to_transcribe(project, track_ids)) {
    let reply: { utterances?: unknown } | null;
    try {
      reply = (await tool("get_transcript", { assetId: asset.id })) as typeof reply;
    } catch {
      continue;
    }
    if (!Array.isArray(reply?.utterances)) continue;
    reply.utterances.forEach((utterance: { start?: unknown; text?: unknown }, index: number) => {
      if (typeof utterance?.text !== "string" || typeof utterance.start !== "number") return;
      lines.push({ key: `${asset.id}:${index}`, start: utterance.start, text: utterance.text });
    });
  }
  return lines;
}

/** The asset's utterances, none when it has no readable transcript. */
async function read_utterances(calls: TranscribeCalls, asset_id: string): Promise<Utterance[]> {
  try {
    const reply = (await calls.tool("get_transcript", { assetId: asset_id })) as {
      utterances?: unknown;
    } | null;
    return Array.isArray(reply?.utterances) ? (reply.utterances as Utterance[]) : [];
  } catch {
    return [];
  }
}

/** Waits for the job; a failed or cancelled job throws, one still running after the last poll
 * is left running and the run goes on. */
async function wait_for_job(calls: TranscribeCalls, job_id: string): Promise<void> {
  for (let poll = 0; poll < MAX_JOB_POLLS; poll++) {
    await calls.sleep(JOB_POLL_MS);
    const reply = await calls.refresh();
    const job = reply?.jobs?.find((candidate) => candidate.id === job_id);
    if (!job) continue;
    calls.onJob(job);
    if (job.status === "done") return;
    if (job.status === "error" || job.status === "cancelled")
      throw new Error(job.error || translate_ui("转录失败"));
  }
}

/** Captions for every asset to transcribe on the tracks, one asset after the other; the last
 * project with captions is returned (the given one when there was nothing to do). */
export async function transcribe_tracks(
  project: Project,
  track_ids: readonly string[],
  calls: TranscribeCalls,
): Promise<Project> {
  let latest = project;
  let first = true;
  for (const asset of assets_to_transcribe(project, track_ids)) {
    let utterances = await read_utterances(calls, asset.id);
    if (utterances.length === 0) {
      const job = (await calls.tool("transcribe_asset", { assetId: asset.id })) as JobRecord;
      calls.onJob(job);
      await wait_for_job(calls, job.id);
      if (replaced_captions(calls.held(), asset.id, track_ids).length > 0)
        utterances = await read_utterances(calls, asset.id);
    }
    const edits = count_caption_edits(calls.held(), asset.id, track_ids, utterances);
    if (edits > 0 && !(await calls.confirmReplace(edits))) break;
    const updated = (await calls.tool("generate_captions", {
      assetId: asset.id,
      expectedRevision: first ? calls.held().revision : latest.revision,
      trackIds: [...track_ids],
    })) as Project;
    latest = updated;
    first = false;
    calls.onCaptions(updated);
  }
  return latest;
}

/** The agent that highlights captions: the stored choice when it is a known external agent, else
 * the built-in one. */
export function stored_agent_kind(): string {
  try {
    const value = localStorage.getItem("vantory.agent");
    if (value === "codex" || value === "claude" || value === "kimi") return value;
  } catch {
    // An unreadable store counts as no choice.
  }
  return "rig";
}
