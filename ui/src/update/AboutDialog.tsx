// The about dialog: the product's icon, wordmark and slogans, the version of this build, and a
// check for updates that hands over to the update dialog.

import { X } from "lucide-react";
import { createPortal } from "react-dom";

import { BRAND } from "../brand/brand";
import { use_language } from "../i18n/language";
import { translate_ui } from "../i18n/translate";
import { Button } from "../shared/button";
import { ModalFrame } from "../shared/ModalFrame";
import { UPDATES_OFF_TEXT } from "./update_model";

export type AboutDialogProps = {
  version?: string;
  /** A build without a release key: the dialog says that updates are off instead of offering a
   * check. */
  updatesOff?: boolean;
  onClose: () => void;
  /** Closes this dialog and opens the update dialog with a check; no button without it. */
  onCheckUpdate?: () => void;
};

export function AboutDialog({ version, updatesOff, onClose, onCheckUpdate }: AboutDialogProps) {
  use_language();
  return createPortal(
    <ModalFrame onClose={onClose}>
      <section
        className="about-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={translate_ui("关于 {0}", [BRAND.appName])}
      >
        <Button
          variant="icon"
          label={translate_ui("关闭关于")}
          className="about-close"
          onClick={onClose}
        >
          <X size={18} />
        </Button>
        <img className="about-icon" src={BRAND.icon} width={72} height={72} alt="" />
        <img className="about-wordmark" src={BRAND.wordmark} width={176} alt={BRAND.name} />
        <p className="about-tagline">{BRAND.tagline}</p>
        {/* In English the local slogan is the English one: it is said once. */}
        {translate_ui(BRAND.taglineZh) !== BRAND.tagline && (
          <p className="about-tagline-local">{translate_ui(BRAND.taglineZh)}</p>
        )}
        <div className="about-version">
          <span>{translate_ui("桌面预览版")}</span>
          <code>v{version ?? ""}</code>
        </div>
        {updatesOff ? (
          <p className="about-updates-off">{translate_ui(UPDATES_OFF_TEXT)}</p>
        ) : (
          onCheckUpdate && <Button onClick={onCheckUpdate}>{translate_ui("检查更新")}</Button>
        )}
      </section>
    </ModalFrame>,
    document.body,
  );
}
