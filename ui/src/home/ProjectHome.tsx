// The full-window project list: a card per project, a search by name, and a small form to
// create, rename or delete a project. Rename and delete read the newest revision first, and a
// delete that loses a race is retried once with the revision that won; a rename goes onto a newer
// revision only while the project's name is the one the form opened with.

import { Clapperboard, FileMusic, FileWarning, Pencil, Plus, Search, Trash, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";

import { clean_error_message } from "../bridge/error_text";
import { use_language } from "../i18n/language";
import { translate_message, translate_ui } from "../i18n/translate";
import { asset_media_url } from "../bridge/media_url";
import { Button } from "../shared/button";
import { ModalFrame } from "../shared/ModalFrame";
import { ChangedElsewhereNotice } from "../shared/ChangedElsewhereNotice";
import {
  ChangedElsewhere,
  dialog_edit_unchanged,
  save_onto_newest,
  type DialogEdit,
} from "../project/dialog_edit";
import { project_timeline_view } from "../project/project_view";
import type { Project, UnreadableProject } from "../project/project_types";
import {
  create_project,
  delete_project,
  has_bridge,
  listed_project,
  listed_revision,
  rename_project,
} from "../project/operations";

export type ProjectHomeProps = {
  projects: readonly Project[];
  /** Projects whose file cannot be read: listed with their id and the reason, never opened. */
  unreadable?: readonly UnreadableProject[];
  currentId?: string;
  closable: boolean;
  onOpen: (projectId: string) => void;
  onUpdate: (project: Project) => void;
  onDelete: (projectId: string) => void;
  onClose: () => void;
};

type Form = { kind: "create" | "rename" | "delete"; project?: Project };

function ProjectCover({ project }: { project: Project }) {
  const { assets } = project_timeline_view(project);
  const picture = assets.find((asset) => asset.kind !== "audio");
  if (picture)
    return (
      <img
        className="project-thumbnail"
        src={asset_media_url(project.id, picture.id, "thumbnail")}
        alt=""
        draggable={false}
      />
    );
  if (assets.length > 0) return <FileMusic className="project-cover-icon" data-icon="audio" />;
  return <Clapperboard className="project-cover-icon" data-icon="empty" />;
}

export function ProjectHome({
  projects,
  unreadable = [],
  currentId,
  closable,
  onOpen,
  onUpdate,
  onDelete,
  onClose,
}: ProjectHomeProps) {
  const language = use_language();
  const [search, set_search] = useState("");
  const [form, set_form] = useState<Form | undefined>(undefined);
  const [name, set_name] = useState("");
  const [saving, set_saving] = useState(false);
  const [error, set_error] = useState("");
  const [changed, set_changed] = useState<Project | undefined>(undefined);
  const search_ref = useRef<HTMLInputElement>(null);

  useEffect(() => search_ref.current?.focus(), []);

  // Escape closes the list, but only when a project is open and no form is in front of it (the
  // form's own frame keeps its Escape to itself).
  useEffect(() => {
    const on_key_down = (event: KeyboardEvent) => {
      if (event.key === "Escape" && closable && !form) onClose();
    };
    window.addEventListener("keydown", on_key_down);
    return () => window.removeEventListener("keydown", on_key_down);
  }, [closable, form, onClose]);

  const shown = useMemo(() => {
    const wanted = search.trim().toLowerCase();
    return projects.filter((project) => project.name.toLowerCase().includes(wanted));
  }, [projects, search]);

  const date_format = language === "en" ? "en-US" : "zh-CN";

  function open_form(next: Form) {
    set_form(next);
    set_error("");
    set_changed(undefined);
    set_name(next.kind === "rename" ? (next.project?.name ?? "") : translate_ui("未命名项目"));
  }

  function close_form() {
    if (!saving) set_form(undefined);
  }

  async function submit(event?: FormEvent) {
    event?.preventDefault();
    if (!form || saving || !has_bridge()) return;
    set_error("");
    set_changed(undefined);
    set_saving(true);
    try {
      if (form.kind === "delete" && form.project) {
        const project = form.project;
        const revision = await listed_revision(project.id).then(
          (listed) => listed ?? project.revision,
          () => project.revision,
        );
        try {
          await delete_project(project.id, revision);
        } catch {
          // Another change may have landed between the read and the delete: read again, and
          // count a project that has gone meanwhile as deleted.
          const fresh = await listed_revision(project.id);
          if (fresh !== undefined) await delete_project(project.id, fresh);
        }
        onDelete(project.id);
      } else if (form.kind === "rename" && form.project) {
        const opened = form.project;
        const edit: DialogEdit = { kind: "project name" };
        const listed = await listed_project(opened.id).catch(() => undefined);
        if (listed && !dialog_edit_unchanged(opened, listed, edit))
          throw new ChangedElsewhere(listed);
        onUpdate(
          await save_onto_newest(
            { ...opened, revision: listed?.revision ?? opened.revision },
            edit,
            (revision) => rename_project(opened.id, revision, name),
            () => listed_project(opened.id),
          ),
        );
      } else {
        const created = await create_project(name);
        onUpdate(created);
        onOpen(created.id);
      }
      set_form(undefined);
    } catch (failure) {
      if (failure instanceof ChangedElsewhere) {
        onUpdate(failure.current);
        set_changed(failure.current);
      } else set_error(clean_error_message(failure));
    } finally {
      set_saving(false);
    }
  }

  const naming = form?.kind === "create" || form?.kind === "rename";
  const title =
    form?.kind === "delete" ? "删除项目" : form?.kind === "rename" ? "重命名项目" : "新建项目";

  return (
    <section className="project-home" aria-label={translate_ui("项目列表")}>
      <div className="project-home-head">
        <label className="project-search">
          <Search size={16} aria-hidden />
          <input
            ref={search_ref}
            type="search"
            value={search}
            aria-label={translate_ui("搜索项目")}
            placeholder={translate_ui("搜索项目")}
            onChange={(event) => set_search(event.target.value)}
          />
        </label>
        {closable && (
          <Button variant="icon" label={translate_ui("返回剪辑 (Esc)")} onClick={onClose}>
            <X size={18} />
          </Button>
        )}
      </div>
      <div className="project-grid">
        <article className="project-card new-project">
          <button
            type="button"
            className="project-cover"
            title={translate_ui("新建项目")}
            aria-label={translate_ui("新建项目")}
            onClick={() => open_form({ kind: "create" })}
          >
            <Plus size={40} />
          </button>
          <h2>{translate_ui("新建项目")}</h2>
          <p>{translate_ui("导入素材开始剪辑")}</p>
        </article>
        {shown.map((project) => {
          const { assets } = project_timeline_view(project);
          const updated = new Date(project.updatedAt);
          return (
            <article className="project-card" key={project.id} data-project-id={project.id}>
              <button
                type="button"
                className="project-cover"
                title={translate_ui("打开项目 {0}", [project.name])}
                aria-label={translate_ui("打开项目 {0}", [project.name])}
                onClick={() => {
                  onOpen(project.id);
                  onClose();
                }}
              >
                <ProjectCover project={project} />
              </button>
              <div className="project-card-actions">
                <Button
                  variant="icon"
                  label={translate_ui("重命名项目 {0}", [project.name])}
                  onClick={() => open_form({ kind: "rename", project })}
                >
                  <Pencil size={14} />
                </Button>
                <Button
                  variant="icon"
                  label={translate_ui("删除项目 {0}", [project.name])}
                  onClick={() => open_form({ kind: "delete", project })}
                >
                  <Trash size={14} />
                </Button>
              </div>
              <h2 className="project-name">
                <span>{project.name}</span>
                {project.id === currentId && (
                  <span className="project-badge">{translate_ui("当前")}</span>
                )}
              </h2>
              <p className="project-meta">
                {translate_ui(assets.length === 1 ? "1 份素材 ·" : "{0} 份素材 ·", [assets.length])}{" "}
                {Number.isNaN(updated.getTime()) ? "" : updated.toLocaleDateString(date_format)}
              </p>
            </article>
          );
        })}
        {search.trim() === "" &&
          unreadable.map((entry) => (
            <article
              className="project-card unreadable-project"
              key={entry.id}
              data-project-id={entry.id}
              data-unreadable="true"
            >
              <div className="project-cover" aria-hidden>
                <FileWarning className="project-cover-icon" data-icon="unreadable" />
              </div>
              <h2 className="project-name">
                <span>{translate_ui("无法读取的项目")}</span>
              </h2>
              <p className="project-meta project-unreadable-reason" role="note">
                {translate_message(entry.error)}
              </p>
              <p className="project-meta project-unreadable-id">{entry.id}</p>
            </article>
          ))}
      </div>
      {projects.length > 0 && shown.length === 0 && (
        <p className="project-empty">{translate_ui("没有匹配的项目")}</p>
      )}
      {form && (
        <ModalFrame onClose={close_form}>
          <form
            className="project-form"
            role="dialog"
            aria-modal="true"
            aria-label={translate_ui("项目操作")}
            onSubmit={submit}
          >
            <div className="project-form-head">
              <h2>{translate_ui(title)}</h2>
              <Button
                variant="icon"
                label={translate_ui("关闭")}
                disabled={saving}
                onClick={close_form}
              >
                <X size={16} />
              </Button>
            </div>
            {form.kind === "delete" ? (
              <p>
                {translate_ui(
                  "删除「{0}」？项目将从列表移除，无法在界面撤销。原始素材和已导出的视频保留。",
                  [form.project?.name ?? ""],
                )}
              </p>
            ) : (
              <label className="project-form-field">
                <span>{translate_ui("项目名称")}</span>
                <input
                  autoFocus
                  maxLength={120}
                  value={name}
                  onChange={(event) => set_name(event.target.value)}
                />
              </label>
            )}
            {error && (
              <p className="form-error" role="alert">
                {translate_message(error)}
              </p>
            )}
            {form?.project && (
              <ChangedElsewhereNotice
                disabled={saving}
                base={{
                  changed,
                  reload: () => {
                    set_form({ ...form, project: changed });
                    set_changed(undefined);
                  },
                }}
              />
            )}
            <div className="project-form-buttons">
              <Button type="button" variant="ghost" onClick={close_form} disabled={saving}>
                {translate_ui("取消")}
              </Button>
              <Button
                type="submit"
                variant={form.kind === "delete" ? "destructive" : "default"}
                disabled={saving || (naming && name.trim() === "")}
              >
                {saving
                  ? translate_ui("正在保存…")
                  : translate_ui(form.kind === "delete" ? "删除项目" : "保存项目")}
              </Button>
            </div>
          </form>
        </ModalFrame>
      )}
    </section>
  );
}
