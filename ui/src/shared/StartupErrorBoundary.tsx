// Replaces the whole interface when drawing it fails, with a way to reload. Saved data is not
// touched; the screen stays until the page is reloaded.

import { Component, type ErrorInfo, type ReactNode } from "react";

import { BRAND } from "../brand/brand";
import { translate_message, translate_ui } from "../i18n/translate";

declare global {
  interface Window {
    /** The stack (or text) of the error that stopped the interface from drawing. */
    __vantoryError?: string;
  }
}

function message_of(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class StartupErrorBoundary extends Component<
  { children: ReactNode },
  { error: unknown; failed: boolean }
> {
  state = { error: undefined as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Vantory interface failed to render", error, info.componentStack);
    window.__vantoryError = (error instanceof Error && error.stack) || String(error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <main className="startup-error" role="alert">
        <img src={BRAND.wordmark} alt={BRAND.name} width={144} />
        <h1>{translate_ui("界面暂时无法显示")}</h1>
        <p>{translate_ui("请重新加载界面。已保存的项目和素材会保留。")}</p>
        <button type="button" onClick={() => window.location.reload()}>
          {translate_ui("重新加载")}
        </button>
        <details>
          <summary>{translate_ui("错误信息")}</summary>
          <pre>{translate_message(message_of(this.state.error))}</pre>
        </details>
      </main>
    );
  }
}
