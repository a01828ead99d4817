import { Image as ImageIcon, Scissors } from "lucide-react";

import { translate_ui } from "../i18n/translate";

/** The top bar's choice between the edit and the cover workspace (only with the covers flag);
 * the arrow keys move between the tabs. */
export function WorkspaceTabs({
  workspace,
  hasProject,
  onChange,
}: {
  workspace: "edit" | "cover";
  hasProject: boolean;
  onChange: (workspace: "edit" | "cover") => void;
}) {
  const tabs = [
    { id: "edit-tab", value: "edit", label: translate_ui("剪辑"), icon: <Scissors size={14} /> },
    { id: "cover-tab", value: "cover", label: translate_ui("封面"), icon: <ImageIcon size={14} /> },
  ] as const;
  return (
    <div
      role="tablist"
      aria-label={translate_ui("项目工作区")}
      className="workspace-tabs flex gap-1"
      onKeyDown={(event) => {
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        const next = workspace === "edit" ? "cover" : "edit";
        if (next === "cover" && !hasProject) return;
        event.preventDefault();
        onChange(next);
        document.getElementById(next === "edit" ? "edit-tab" : "cover-tab")?.focus();
      }}
    >
      {tabs.map((tab) => (
        <button
          key={tab.id}
          id={tab.id}
          type="button"
          role="tab"
          aria-selected={workspace === tab.value}
          tabIndex={workspace === tab.value ? 0 : -1}
          disabled={tab.value === "cover" && !hasProject}
          onClick={() => onChange(tab.value)}
        >
          {tab.icon}
          {tab.label}
        </button>
      ))}
    </div>
  );
}
