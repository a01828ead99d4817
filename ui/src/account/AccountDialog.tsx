// The account button of the top bar and its dialog: the browser login with its confirmation code
// (polled every 2 seconds until confirmed or expired), who is signed in and the credits, the
// account pages of the website, and signing out. Other screens open it or start a login through
// window events, and it announces login changes the same way.

import { ChevronRight, Coins, ExternalLink, LoaderCircle, LogOut, User } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

import { BRAND } from "../brand/brand";
import { clean_error_message, describe_failure } from "../bridge/error_text";
import { use_language } from "../i18n/language";
import { page_store, use_page, type CloudAccountState } from "../project/page_store";
import { translate_ui } from "../i18n/translate";
import { DialogPanel } from "../shared/DialogPanel";
import { FailureMessage } from "../shared/FailureMessage";
import {
  cloud_account,
  cloud_disconnect,
  cloud_login,
  cloud_login_poll,
  has_bridge,
  open_url,
} from "../project/operations";
import {
  CLOUD_CHANGED,
  CREDITS_CHANGED,
  emit_page_event,
  on_page_event,
  OPEN_ACCOUNT,
  START_LOGIN,
} from "../project/page_events";

export const POLL_INTERVAL_MS = 2000;

type Account = {
  connected?: boolean;
  url?: string;
  balance?: number | null;
  name?: string;
  email?: string;
};
type Login = { url: string; code: string; expiresAt: string };

function error_text(reason: unknown): string {
  return clean_error_message(reason);
}

export function balance_text(account: Account | null, language: "zh" | "en"): string {
  if (!account || account.balance === undefined) return "—";
  return new Intl.NumberFormat(language === "zh" ? "zh-CN" : "en-US", {
    maximumFractionDigits: 2,
  }).format(account.balance ?? 0);
}

export function AccountDialog() {
  const language = use_language();
  const [open, set_open] = useState(false);
  const account: Account | null = use_page((state) => state.account) ?? null;
  const [error, set_error] = useState("");
  const [busy, set_busy] = useState(false);
  const [login, set_login] = useState<Login | null>(null);
  // The browser could not be started for the sign-in page: the user opens its address by hand.
  const [browser_failed, set_browser_failed] = useState(false);
  const starting = useRef(false);
  // Counts the sign-ins started; a cancelled one's late answer finds a newer count and is dropped.
  const attempt = useRef(0);
  const source = useRef("");
  const busy_ref = useRef(false);
  const login_ref = useRef<Login | null>(null);
  busy_ref.current = busy;
  login_ref.current = login;

  const read_account = useCallback(async () => {
    if (!has_bridge()) return;
    try {
      const answer = await cloud_account<CloudAccountState>();
      if (answer) {
        page_store.set_account(answer);
        set_error("");
      }
    } catch (reason) {
      set_error(error_text(reason));
    }
  }, []);

  // The sign-in page in the browser; when none can be started the waiting panel says so above
  // the page's address, and the confirmation is still awaited.
  const open_sign_in_page = useCallback(async (url: string) => {
    try {
      await open_url(url);
      set_browser_failed(false);
    } catch {
      set_browser_failed(true);
    }
  }, []);

  const start_login = useCallback(
    async (from: string) => {
      if (busy_ref.current || login_ref.current || starting.current) return;
      starting.current = true;
      source.current = from;
      const mine = ++attempt.current;
      set_open(true);
      busy_ref.current = true;
      set_busy(true);
      set_error("");
      try {
        if (!has_bridge()) throw new Error("当前环境未启用账户登录");
        const answer: Login = await cloud_login();
        if (mine !== attempt.current) return;
        set_login(answer);
        set_browser_failed(false);
        login_ref.current = answer;
        await open_sign_in_page(answer.url);
      } catch (reason) {
        if (mine === attempt.current) set_error(error_text(reason));
      } finally {
        if (mine === attempt.current) {
          starting.current = false;
          busy_ref.current = false;
          set_busy(false);
        }
      }
    },
    [open_sign_in_page],
  );

  // A sign-in that waits for the cloud's answer (a stalled network waits long) can be given up:
  // the dialog is free again at once and the late answer changes nothing.
  const cancel_login = useCallback(() => {
    attempt.current += 1;
    starting.current = false;
    busy_ref.current = false;
    set_busy(false);
  }, []);

  useEffect(() => {
    void read_account();
    const reread = () => void read_account();
    const open_dialog = () => set_open(true);
    const stops = [
      on_page_event(CLOUD_CHANGED, reread),
      on_page_event(CREDITS_CHANGED, reread),
      on_page_event(OPEN_ACCOUNT, open_dialog),
      on_page_event(
        START_LOGIN,
        (detail) => void start_login(typeof detail?.source === "string" ? detail.source : ""),
      ),
    ];
    window.addEventListener("focus", reread);
    return () => {
      window.removeEventListener("focus", reread);
      stops.forEach((stop) => stop());
    };
  }, [read_account, start_login]);

  useEffect(() => {
    if (open) void read_account();
  }, [open, read_account]);

  // Waiting for the browser's confirmation: one poll at a time, 2 seconds apart.
  useEffect(() => {
    if (!login) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout>;
    const fail = (reason: unknown) => {
      set_error(error_text(reason));
      set_login(null);
    };
    const poll = async () => {
      const expires = Date.parse(login.expiresAt);
      if (!Number.isNaN(expires) && Date.now() > expires) {
        fail(new Error("登录请求已过期，请重新登录"));
        return;
      }
      try {
        const answer = await cloud_login_poll();
        if (cancelled) return;
        if (answer?.connected === true) {
          const from = source.current;
          source.current = "";
          set_login(null);
          await read_account();
          if (from === "agent-picker") set_open(false);
          emit_page_event(CLOUD_CHANGED, { source: from });
          return;
        }
        timer = setTimeout(poll, POLL_INTERVAL_MS);
      } catch (reason) {
        if (!cancelled) fail(reason);
      }
    };
    timer = setTimeout(poll, POLL_INTERVAL_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [login, read_account]);

  const sign_out = async () => {
    set_busy(true);
    try {
      await cloud_disconnect();
      set_login(null);
      await read_account();
      emit_page_event(CLOUD_CHANGED);
    } catch (reason) {
      set_error(error_text(reason));
    } finally {
      set_busy(false);
    }
  };

  const open_page = (page: string) => {
    const base = account?.url || BRAND.website;
    if (!has_bridge()) return;
    open_url(`${base}${language === "zh" ? "/zh" : ""}${page}`).catch((reason: unknown) =>
      set_error(error_text(reason)),
    );
  };

  const connected = account?.connected === true;
  const balance = balance_text(account, language);
  const name = account?.name?.trim() ?? "";
  const email = account?.email ?? "";
  const display_name = name || email || translate_ui("账户");
  const first = [...(name || email)][0];
  const letter = first ? first.toUpperCase() : "";
  const trigger_label = connected ? translate_ui("账户") : translate_ui("登录");

  return (
    <>
      <button
        type="button"
        className="cloud-account-button"
        disabled={busy}
        title={trigger_label}
        aria-label={trigger_label}
        onClick={() => set_open(true)}
      >
        <User size={15} />
        <span>{connected ? translate_ui("{0} 积分", [balance]) : translate_ui("登录")}</span>
      </button>
      {open && (
        <DialogPanel
          title={connected ? translate_ui("账户") : translate_ui("登录 {0}", [BRAND.name])}
          description={translate_ui("同一账户，使用 Agent 和生成积分。")}
          onClose={() => set_open(false)}
          className="preferences-dialog cloud-account-dialog"
          headerClassName="preferences-heading"
        >
          <div className="account-content">
            {connected ? (
              <>
                <div className="account-identity">
                  <span className="account-avatar" aria-hidden="true">
                    {letter || <User size={22} />}
                  </span>
                  <div>
                    <h2>{display_name}</h2>
                    {name && email && <p>{email}</p>}
                  </div>
                </div>
                <div className="account-credit-card">
                  <span>{translate_ui("可用积分")}</span>
                  <span>
                    <strong>{balance}</strong> {translate_ui("积分")}
                  </span>
                  <button
                    type="button"
                    className="account-plans-button"
                    onClick={() => open_page("/pricing")}
                  >
                    {translate_ui("查看套餐")}
                    <ChevronRight size={14} />
                  </button>
                </div>
                <div className="account-links">
                  <button type="button" onClick={() => open_page("/settings")}>
                    <User size={17} />
                    <span>
                      <strong>{translate_ui("账户中心")}</strong>
                      <small>{translate_ui("管理个人资料与订阅")}</small>
                    </span>
                    <ExternalLink size={14} />
                  </button>
                  <button type="button" onClick={() => open_page("/settings/credits")}>
                    <Coins size={17} />
                    <span>
                      <strong>{translate_ui("积分记录")}</strong>
                      <small>{translate_ui("查看积分收支记录")}</small>
                    </span>
                    <ExternalLink size={14} />
                  </button>
                </div>
                <button
                  type="button"
                  className="account-signout"
                  disabled={busy}
                  onClick={() => void sign_out()}
                >
                  <LogOut size={15} />
                  {translate_ui("退出登录")}
                </button>
              </>
            ) : (
              <div className="account-signin-panel">
                {login ? (
                  <div className="cloud-login-code">
                    <p>{translate_ui("在官网确认验证码，完成登录")}</p>
                    <strong>{login.code}</strong>
                    {browser_failed && (
                      <p className="cloud-login-note" role="alert">
                        {translate_ui("无法打开浏览器，请复制下面的地址到浏览器中打开")}
                      </p>
                    )}
                    <p className="cloud-login-address" aria-label={translate_ui("登录地址")}>
                      {login.url}
                    </p>
                    <p>
                      <LoaderCircle size={14} className="spin" />
                      {translate_ui("等待浏览器确认…")}
                    </p>
                    <button
                      type="button"
                      onClick={() => has_bridge() && void open_sign_in_page(login.url)}
                    >
                      {translate_ui("重新打开登录页面")}
                    </button>
                  </div>
                ) : busy ? (
                  <div className="cloud-login-waiting" role="status">
                    <p>
                      <LoaderCircle size={14} className="spin" />
                      {translate_ui("正在连接登录服务，网络较慢时可能需要一些时间…")}
                    </p>
                    <button type="button" className="cloud-login-cancel" onClick={cancel_login}>
                      {translate_ui("取消登录")}
                    </button>
                  </div>
                ) : (
                  <button
                    type="button"
                    className="cloud-connect"
                    onClick={() => void start_login("")}
                  >
                    {translate_ui("在官网登录")}
                    <ExternalLink size={14} />
                  </button>
                )}
              </div>
            )}
            {error && (
              <FailureMessage
                className="cloud-error account-error"
                failure={describe_failure(error)}
              />
            )}
          </div>
        </DialogPanel>
      )}
    </>
  );
}
