// The root of the interface. This first version of the frame carries what the shared screens
// need: the interface language of the document and the native menu, the development notice
// without the shell, one bootstrap call with a loading screen until it answers, and the top bar
// with the settings dialog. The workspace's screens join it as they are built.

import { useEffect, useState } from "react";

import { AccountDialog } from "../account/AccountDialog";
import { AssistantPanel, type PanelProject } from "../assistant/AssistantPanel";
import { BRAND } from "../brand/brand";
import { DevFallbackPage } from "../bridge/DevFallbackPage";
import { use_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import { SettingsDialog } from "../settings/SettingsDialog";

type AppData = { appVersion?: string; projects?: PanelProject[] } & Record<string, unknown>;

// A failed bootstrap leaves the page here, showing the core's message as it came.
function LoadingScreen({ notice }: { notice: string }) {
  return (
    <div className="loading">
      <img src={BRAND.wordmark} alt={BRAND.name} />
      <p>{notice || translate_ui("正在打开项目…")}</p>
    </div>
  );
}

export function DesktopApp() {
  const language = use_language();
  const [data, set_data] = useState<AppData | undefined>(undefined);
  const [notice, set_notice] = useState("");
  // The assistant's slot: the busy label it holds for a turn and the project it works on (the
  // first of the list until the frame chooses one).
  const [busy, set_busy] = useState("");
  const assistant_project = data?.projects?.[0];

  useEffect(() => {
    document.documentElement.lang = language;
    window.pelmora?.setInterfaceLanguage(language).catch(() => {
      // The native menu keeps its language; the page has already switched.
    });
  }, [language]);

  useEffect(() => {
    window.pelmora?.bootstrap().then(
      (reply: AppData) => set_data(reply),
      (failure: Error) => set_notice(failure.message),
    );
  }, []);

  if (!window.pelmora) return <DevFallbackPage />;
  if (!data) return <LoadingScreen notice={notice} />;
  return (
    <div className="app nle mode-pro">
      <header className="topbar" data-window-drag-region="">
        <img
          className="brand"
          src={BRAND.wordmark}
          alt={BRAND.name}
          width={112}
          height={24}
          draggable={false}
        />
        <div className="top-actions">
          <SettingsDialog appVersion={data.appVersion} />
          <div className="app-global-actions">
            <AccountDialog />
          </div>
        </div>
      </header>
      <main className="workspace">
        <div className="assistant-panel">
          <AssistantPanel
            key={assistant_project?.id ?? "empty"}
            project={assistant_project}
            busy={busy}
            setBusy={set_busy}
          />
        </div>
      </main>
    </div>
  );
}
