// What the update screens show of the core's update status: which phases count as busy or as a
// known release, the download's percent and sizes, and the texts of the entry and the status line.

import { translate_ui } from "../i18n/translate";
import type { UpdatePhase, UpdateStatus } from "../project/operations";

/** The status before the core has said anything. */
export const INITIAL_UPDATE_STATUS: UpdateStatus = { phase: "idle", downloaded: 0 };

/** What a build without a release key says wherever updates are offered, and what the core
 * answers its update operations with. */
export const UPDATES_OFF_TEXT = "此版本未配置更新签名公钥，无法自动更新";

/** The first timed check, after mount. */
export const FIRST_CHECK_DELAY_MS = 15_000;
/** The repeating timed check, and the least time since the last check for a check on focus. */
export const CHECK_INTERVAL_MS = 21_600_000;

const PHASE_LABELS: Record<UpdatePhase, string> = {
  idle: "检查更新",
  checking: "正在检查更新…",
  current: "已是最新版本",
  available: "发现新版本",
  downloading: "正在下载更新…",
  ready: "更新已下载",
  installing: "正在安装更新…",
  error: "检查更新失败",
};

/** A phase in which an update operation of the core runs. */
export function is_busy_phase(phase: UpdatePhase): boolean {
  return phase === "checking" || phase === "downloading" || phase === "installing";
}

/** A phase in which a release newer than this build is known. */
export function has_update(phase: UpdatePhase): boolean {
  return (
    phase === "available" || phase === "downloading" || phase === "ready" || phase === "installing"
  );
}

/** The whole percent received, at most 100; none while the total is unknown or 0. */
export function download_percent(
  downloaded: number,
  total: number | null | undefined,
): number | undefined {
  if (!total) return undefined;
  return Math.min(100, Math.floor((downloaded / total) * 100));
}

/** Bytes as mebibytes with one decimal, the way the dialog writes sizes ("12.3"). */
export function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

/** The line under the progress bar: "46% · 5.6 MB / 12.0 MB", or only "12.3 MB" without a total. */
export function progress_text(downloaded: number, total: number | null | undefined): string {
  const percent = download_percent(downloaded, total);
  const received = `${megabytes(downloaded)} MB`;
  if (percent === undefined || !total) return received;
  return `${percent}% · ${received} / ${megabytes(total)} MB`;
}

/** The status line's label of a phase, in the interface language; an unknown phase shows as it
 * came. */
export function phase_label(phase: UpdatePhase): string {
  const label = PHASE_LABELS[phase] as string | undefined;
  return label === undefined ? String(phase) : translate_ui(label);
}

/** The top-bar entry's title and accessible name. */
export function entry_title(status: UpdateStatus): string {
  return has_update(status.phase)
    ? translate_ui("新版 v{0} 可用", [status.version ?? ""])
    : translate_ui("检查更新");
}

/** The status line: the phase's label and, with a known release, " · v" and its version. */
export function status_line(status: UpdateStatus): string {
  const label = phase_label(status.phase);
  return has_update(status.phase) ? `${label} · v${status.version ?? ""}` : label;
}

/** The error line: the status's own error first, else the screen's last failed request. */
export function error_line(status: UpdateStatus, local_error: string): string {
  return status.error || local_error;
}

/** A reply or event that can stand for the status: an object with a phase. */
export function as_update_status(value: unknown): UpdateStatus | undefined {
  if (value === null || typeof value !== "object") return undefined;
  const phase = (value as { phase?: unknown }).phase;
  return typeof phase === "string" ? (value as UpdateStatus) : undefined;
}
