// Shown instead of the application when the page runs without the desktop shell (a plain
// browser): there is no core to talk to, so it only says how to start the desktop app.

import { BRAND } from "../brand/brand";
import { translate_ui } from "../i18n/translate";

export function DevFallbackPage() {
  return (
    <div className="loading">
      <img src={BRAND.wordmark} alt={BRAND.name} />
      <p>
        {translate_ui("这是 {0} 的界面开发服务，没有剪辑功能。", [BRAND.name])}
        <br />
        {translate_ui("请运行")} <code>scripts/run</code> {translate_ui("打开桌面应用。")}
      </p>
    </div>
  );
}
