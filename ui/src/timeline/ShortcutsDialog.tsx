// The timeline's keyboard help: every gesture and key of the editor, in the order a user meets
// them.

import { X } from "lucide-react";

import { translate_ui } from "../i18n/translate";
import { ModalFrame } from "../shared/ModalFrame";
import { SHORTCUT_ROWS } from "./timeline_keys";
import { Button } from "../shared/button";

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  return (
    <ModalFrame onClose={onClose}>
      <div
        className="shortcuts-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcuts-title"
      >
        <header>
          <h2 id="shortcuts-title">{translate_ui("剪辑快捷键")}</h2>
          <Button variant="icon" label={translate_ui("关闭快捷键说明")} onClick={onClose}>
            <X size={16} />
          </Button>
        </header>
        <p>
          {translate_ui(
            "点击时间轴后使用；空格也可在播放器中播放。输入文字和打开弹窗时不会触发剪辑。",
          )}
        </p>
        <table className="shortcuts-table">
          <tbody>
            {SHORTCUT_ROWS.map(([action, keys]) => (
              <tr key={action}>
                <th scope="row">{translate_ui(action)}</th>
                <td>
                  <kbd>{translate_ui(keys)}</kbd>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="shortcuts-note">
          {translate_ui(
            "拖动片段两端可裁剪时长；I / O 标记选区后可「保留选区」（所有轨道同步裁剪并移至开头）或「导出选区」（只导出选区内容，时间轴不变）。原始素材保留。",
          )}
        </p>
      </div>
    </ModalFrame>
  );
}
