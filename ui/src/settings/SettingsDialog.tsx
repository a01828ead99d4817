// The top bar's settings button and its dialog: the interface language, the usage-analytics
// preference and the application version.

import { SettingsIcon } from "lucide-react";
import { useEffect, useState } from "react";

import { clean_error_message, describe_failure } from "../bridge/error_text";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { use_language } from "../i18n/language";
import { translate_message, translate_ui } from "../i18n/translate";
import { DialogPanel } from "../shared/DialogPanel";
import { analytics_preference, has_bridge, set_analytics_preference } from "../project/operations";
import { Button } from "../shared/button";

export function SettingsDialog({ appVersion }: { appVersion?: string }) {
  use_language();
  const [open, set_open] = useState(false);
  const [analytics_enabled, set_analytics_enabled] = useState(true);
  // The message of a failed call, shown as its failure reads.
  const [error, set_error] = useState("");
  // What the last save had to tell once, such as an unreadable settings file set aside.
  const [notice, set_notice] = useState("");

  // Asked once when the button first appears, not when the dialog opens.
  useEffect(() => {
    let mounted = true;
    if (!has_bridge()) return;
    analytics_preference().then(
      (reply) => mounted && set_analytics_enabled(Boolean(reply?.enabled)),
      (failure: unknown) => mounted && set_error(clean_error_message(failure)),
    );
    return () => {
      mounted = false;
    };
  }, []);

  const change_analytics = (enabled: boolean) => {
    if (!has_bridge()) return;
    set_analytics_preference(enabled).then(
      (reply) => {
        set_analytics_enabled(Boolean(reply?.enabled));
        set_notice(typeof reply?.notice === "string" ? reply.notice : "");
        set_error("");
      },
      (failure: unknown) => set_error(clean_error_message(failure)),
    );
  };

  const settings = translate_ui("设置");
  return (
    <>
      <Button
        variant="icon"
        label={settings}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => set_open(true)}
      >
        <SettingsIcon size={16} />
      </Button>
      {open && (
        <DialogPanel
          title={settings}
          description={translate_ui("管理应用偏好")}
          onClose={() => set_open(false)}
          className="preferences-dialog app-settings-dialog"
          headerClassName="preferences-heading"
        >
          <div className="preferences-content">
            <div className="preference-row">
              <div className="preference-copy">
                <label htmlFor="settings-language">{translate_ui("界面语言")}</label>
                <p className="preference-note">{translate_ui("立即生效，自动保存")}</p>
              </div>
              <LanguageSelect id="settings-language" />
            </div>
            <div className="preference-row">
              <div className="preference-copy">
                <label htmlFor="settings-analytics">{translate_ui("使用情况统计")}</label>
                <p className="preference-note">
                  {translate_ui("分享功能使用与操作结果，帮助改进产品；不上传素材或对话内容。")}
                </p>
              </div>
              <input
                id="settings-analytics"
                type="checkbox"
                checked={analytics_enabled}
                onChange={(event) => change_analytics(event.target.checked)}
              />
            </div>
            {appVersion !== undefined && (
              <div className="preference-row">
                <span>{translate_ui("版本")}</span>
                <span className="app-version">{appVersion}</span>
              </div>
            )}
            {notice && (
              <p className="preference-note" role="status">
                {translate_message(notice)}
              </p>
            )}
            {error && (
              <p className="form-error" role="alert">
                {describe_failure(error).message}
              </p>
            )}
          </div>
        </DialogPanel>
      )}
    </>
  );
}
