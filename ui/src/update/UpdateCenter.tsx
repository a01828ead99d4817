// The update entry of the top bar and its "软件更新" dialog. The screen keeps the page's copy of
// the core's update status (from every reply and every "update-status" event, whichever comes
// last), checks on its own schedule (15 s after start, every 6 hours, and on a window focus once
// 6 hours have passed), and lets the user download, cancel and install a release. The timed
// checks only refresh the entry; the dialog opens on a click, a "check-update" event from the
// menu, or a change of `request`. A build without a release key checks nothing: its entry and
// dialog only say that updates are off.

import { Download, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { clean_error_message, describe_failure } from "../bridge/error_text";
import { use_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import {
  can_check_update,
  cancel_update_download,
  check_update,
  download_update,
  install_update,
  on_check_update,
  on_update_status,
  update_status,
  type UpdateStatus,
} from "../project/operations";
import { Button } from "../shared/button";
import { FailureMessage } from "../shared/FailureMessage";
import { ModalFrame } from "../shared/ModalFrame";
import { cn } from "../shared/utils";
import {
  as_update_status,
  CHECK_INTERVAL_MS,
  download_percent,
  entry_title,
  error_line,
  FIRST_CHECK_DELAY_MS,
  has_update,
  INITIAL_UPDATE_STATUS,
  is_busy_phase,
  progress_text,
  status_line,
  UPDATES_OFF_TEXT,
} from "./update_model";

export type UpdateCenterProps = {
  /** The application version from the bootstrap data. */
  version?: string;
  /** A counter the frame raises to ask for a check with the dialog open. */
  request: number;
  /** True while the frame has work that an installation must not interrupt. */
  blocked: boolean;
  /** A build without a release key: no check ever runs. */
  updatesOff?: boolean;
};

export function UpdateCenter({ version, request, blocked, updatesOff = false }: UpdateCenterProps) {
  use_language();
  const title_id = useId();
  const [status, set_status] = useState<UpdateStatus>(INITIAL_UPDATE_STATUS);
  const [dialog_open, set_dialog_open] = useState(false);
  const [local_error, set_local_error] = useState("");
  // Outside rendering: a request of this screen that has not settled, the time the last check
  // started, and whether replies may still change anything.
  const in_flight = useRef(false);
  const last_check = useRef(0);
  const mounted = useRef(true);

  const accept_status = useCallback((value: unknown) => {
    const next = as_update_status(value);
    if (mounted.current && next) set_status(next);
  }, []);

  const run_request = useCallback(
    async (operation: () => Promise<UpdateStatus>) => {
      if (in_flight.current) return;
      in_flight.current = true;
      set_local_error("");
      try {
        accept_status(await operation());
      } catch (error) {
        if (mounted.current) set_local_error(clean_error_message(error));
      } finally {
        in_flight.current = false;
      }
    },
    [accept_status],
  );

  const start_check = useCallback(
    (open: boolean) => {
      if (open) set_dialog_open(true);
      if (updatesOff || !can_check_update() || in_flight.current) return;
      last_check.current = Date.now();
      void run_request(check_update);
    },
    [run_request, updatesOff],
  );

  useEffect(() => {
    mounted.current = true;
    if (updatesOff) {
      const stop_check = on_check_update(() => start_check(true));
      return () => {
        mounted.current = false;
        stop_check();
      };
    }
    const stop_status = on_update_status(accept_status);
    const stop_check = on_check_update(() => start_check(true));
    // Until the first event or check the entry stays at "idle" when this fails.
    update_status().then(accept_status, () => {});
    const first = window.setTimeout(() => start_check(false), FIRST_CHECK_DELAY_MS);
    const repeat = window.setInterval(() => start_check(false), CHECK_INTERVAL_MS);
    const on_focus = () => {
      if (Date.now() - last_check.current >= CHECK_INTERVAL_MS) start_check(false);
    };
    window.addEventListener("focus", on_focus);
    return () => {
      mounted.current = false;
      stop_status();
      stop_check();
      window.clearTimeout(first);
      window.clearInterval(repeat);
      window.removeEventListener("focus", on_focus);
    };
  }, [accept_status, start_check, updatesOff]);

  useEffect(() => {
    if (request !== 0) start_check(true);
  }, [request, start_check]);

  if (!can_check_update()) return null;

  const phase = status.phase;
  const known = has_update(phase);
  const busy = is_busy_phase(phase);
  const installing = phase === "installing";
  const title = updatesOff ? translate_ui(UPDATES_OFF_TEXT) : entry_title(status);
  const shown_error = updatesOff ? "" : error_line(status, local_error);
  const percent = download_percent(status.downloaded, status.total);

  const close_dialog = () => {
    if (status.phase !== "installing") set_dialog_open(false);
  };
  // The download it stops is itself the request in flight, so this call is not one of them.
  const cancel_download = () => {
    cancel_update_download().catch((error: unknown) => {
      if (mounted.current) set_local_error(clean_error_message(error));
    });
  };

  return (
    <>
      <Button
        variant="ghost"
        size="sm"
        className={cn("update-entry", known && "has-update")}
        title={title}
        aria-label={title}
        onClick={() => start_check(true)}
      >
        {known ? <Download size={15} /> : <RefreshCw size={15} />}
        {known && <span>v{status.version ?? ""}</span>}
      </Button>
      {dialog_open &&
        createPortal(
          <ModalFrame onClose={close_dialog}>
            <section
              className="update-dialog"
              role="dialog"
              aria-modal="true"
              aria-labelledby={title_id}
            >
              <header className="update-dialog-heading">
                <h2 id={title_id}>{translate_ui("软件更新")}</h2>
                <Button
                  variant="icon"
                  label={translate_ui("关闭提示")}
                  disabled={installing}
                  onClick={close_dialog}
                >
                  <X size={18} />
                </Button>
              </header>
              <p className="update-current">{translate_ui("当前版本 v{0}", [version ?? ""])}</p>
              <p className="update-phase" role="status">
                {updatesOff ? translate_ui(UPDATES_OFF_TEXT) : status_line(status)}
              </p>
              {status.notes && <pre className="update-notes">{status.notes}</pre>}
              {phase === "downloading" && (
                <div className="update-progress">
                  <progress aria-label={translate_ui("下载进度")} max={100} value={percent} />
                  <p>{progress_text(status.downloaded, status.total)}</p>
                </div>
              )}
              {shown_error && (
                <FailureMessage
                  className="form-error update-error"
                  failure={describe_failure(shown_error, "update")}
                />
              )}
              {phase === "ready" && (
                <p className="update-note">
                  {blocked
                    ? translate_ui("请先保存编辑内容，并等待当前任务完成后安装。")
                    : translate_ui("安装更新将关闭并重新启动 Vantory。")}
                </p>
              )}
              <div className="dialog-actions">
                <Button variant="secondary" disabled={installing} onClick={close_dialog}>
                  {translate_ui("稍后")}
                </Button>
                {phase === "downloading" && (
                  <Button variant="secondary" onClick={cancel_download}>
                    {translate_ui("取消下载")}
                  </Button>
                )}
                {updatesOff ? null : phase === "available" ? (
                  <Button disabled={busy} onClick={() => void run_request(download_update)}>
                    {translate_ui("下载更新")}
                  </Button>
                ) : phase === "ready" ? (
                  <Button
                    disabled={blocked || busy}
                    onClick={() => void run_request(install_update)}
                  >
                    {translate_ui("安装并重启")}
                  </Button>
                ) : (
                  !busy && (
                    <Button onClick={() => start_check(false)}>{translate_ui("检查更新")}</Button>
                  )
                )}
              </div>
            </section>
          </ModalFrame>,
          document.body,
        )}
    </>
  );
}
