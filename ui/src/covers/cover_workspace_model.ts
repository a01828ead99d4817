// The cover workspace's state as one value and every change of it as a named action of one
// reducer. The workspace edits a copy of the project's cover group; the two keys it keeps tell
// whether the project's group changed from outside (an agent's tool) and whether the copy still
// equals what it was loaded from, so that an outside change replaces only a copy without edits.
// Native calls, timers and the busy flag live in `use_cover_workspace`, which dispatches here.

import { kept_if_same } from "../shared/kept_state";
import type { CoverTemplateEntry } from "../project/operations";
import type { Project } from "../project/project_types";
import type { CoverTextRequest } from "./CoverCanvas";
import {
  COVER_SIZE_PRESETS,
  MAX_COVER_SIZES,
  cover_group_of,
  group_compare_key,
  parse_cover_size,
  rescale_cover,
  size_key,
} from "./cover_sizes";
import type { Cover, CoverBackground, CoverGroup, CoverPatch, CoverProject } from "./cover_types";
import { typography_preset } from "./typography_presets";

export type CoverMode = "setup" | "library" | "edit";
export type CoverInspector = "templates" | "text" | "image";
export type CoverTemplate = CoverTemplateEntry & { cover: Cover };
export type LibraryKind = "builtin" | "mine";
export type CoverStart = "template" | "frame" | "picture" | "blank";
/** A removed size, kept so that its removal can be undone in place. */
export type RemovedSize = { key: string; cover: Cover; index: number; active: boolean };

export const CUSTOM_TEMPLATE_LABEL = "自定义封面";
export const TEMPLATE_SAVED_NOTICE = "已保存到我的模板，下次可以换图、改字继续使用";

export type CoverWorkspaceState = {
  /** The workspace's copy of the project's cover group. */
  group: CoverGroup;
  mode: CoverMode;
  /** A cover exists or the user chose a start; the setup screen is not shown on return. */
  started: boolean;
  /** The sizes ticked on the setup screen. */
  setupSizes: string[];
  /** The template chosen now applies to every size (the setup's "from a template"). */
  templateFlow: boolean;
  /** A template applied to one size keeps its picture and texts. */
  keepContent: boolean;
  templates: CoverTemplate[];
  templatesLoading: boolean;
  templatesError: string;
  libraryKind: LibraryKind;
  search: string;
  selectedTemplate: string;
  /** The name of the layout the active size shows. */
  templateLabel: string;
  inspector: CoverInspector;
  /** The canvas layer that is selected: "title", "subtitle", "background", "decoration:<id>". */
  layer: string;
  textRequest: CoverTextRequest | undefined;
  /** The time of the frame the image inspector would capture. */
  frameTime: number;
  canvasError: string;
  exported: { path: string; count: number } | null;
  templateNotice: string;
  /** The project's group changed while the copy held edits of its own. */
  changedElsewhere: boolean;
  removed: RemovedSize | null;
  /** The add-sizes dialog is open. */
  adding: boolean;
  /** The sizes ticked in the batch export dialog; null while it is closed. */
  batch: string[] | null;
  /** The name in the save-as-template dialog; null while it is closed. */
  templateForm: string | null;
  /** The compare key of the project's group last seen. */
  seenKey: string;
  /** The compare key of the project's group the copy was loaded from or saved as. */
  loadedKey: string;
};

export type CoverWorkspaceAction =
  | { type: "project_changed"; project: CoverProject }
  | { type: "project_cover_loaded"; project: CoverProject }
  | { type: "saved"; project: CoverProject }
  | { type: "activated" }
  | { type: "templates_loaded"; templates: CoverTemplate[] }
  | { type: "templates_failed"; message: string }
  | { type: "last_frame_changed"; lastFrame: number }
  | { type: "setup_sizes_chosen"; sizes: string[] }
  | { type: "started"; kind: CoverStart; base: Cover }
  | { type: "cover_patched"; patch: CoverPatch }
  | { type: "background_replaced"; background: CoverBackground | null }
  | { type: "every_background_replaced"; background: CoverBackground }
  | { type: "size_chosen"; key: string }
  | { type: "adding_opened" }
  | { type: "adding_changed"; open: boolean }
  | { type: "sizes_added"; keys: string[] }
  | { type: "size_removed"; key: string }
  | { type: "removal_undone" }
  | { type: "removal_dismissed" }
  | { type: "template_applied"; template: CoverTemplate }
  | { type: "style_applied"; key: string }
  | { type: "layer_chosen"; layer: string }
  | { type: "layer_reset" }
  | { type: "text_requested"; layer: CoverTextRequest["layer"]; nonce: number }
  | { type: "canvas_failed"; message: string }
  | { type: "frame_time_chosen"; seconds: number }
  | { type: "inspector_chosen"; inspector: CoverInspector }
  | { type: "template_inspector_opened" }
  | { type: "library_opened" }
  | { type: "my_templates_opened" }
  | { type: "library_left" }
  | { type: "edit_chosen" }
  | { type: "library_kind_chosen"; kind: LibraryKind }
  | { type: "search_changed"; search: string }
  | { type: "template_selected"; id: string }
  | { type: "keep_content_changed"; keep: boolean }
  | { type: "exported"; path: string; count: number }
  | { type: "batch_opened"; sizes: string[] }
  | { type: "batch_changed"; sizes: string[] }
  | { type: "batch_closed" }
  | { type: "batch_exported"; reply: { path: string; count: number } | null }
  | { type: "template_form_opened"; name: string }
  | { type: "template_form_changed"; name: string }
  | { type: "template_form_closed" }
  | { type: "template_saved"; template: CoverTemplate };

/** The preset whose aspect ratio is nearest to the project's picture; the earlier one wins a
 * tie. */
export function nearest_preset_key(project: Project): string {
  const width = project.timeline?.width ?? project.media?.width ?? 1920;
  const height = project.timeline?.height ?? project.media?.height ?? 1080;
  const ratio = width > 0 && height > 0 ? width / height : 1920 / 1080;
  let best = COVER_SIZE_PRESETS[0];
  for (const preset of COVER_SIZE_PRESETS)
    if (Math.abs(preset.width / preset.height - ratio) < Math.abs(best.width / best.height - ratio))
      best = preset;
  return size_key(best);
}

export function has_cover(project: CoverProject): boolean {
  return Boolean(project.cover || project.coverGroup);
}

/** The compare key of a project's cover group. */
export function project_group_key(project: CoverProject): string {
  return group_compare_key(cover_group_of(project));
}

/** A cover with its background replaced and the framing reset. */
export function with_background(cover: Cover, background: CoverBackground | null): Cover {
  return { ...cover, background, zoom: 1, offsetX: 0, offsetY: 0 };
}

export function initial_cover_workspace(project: Project, time: number): CoverWorkspaceState {
  const covers = project as Project & CoverProject;
  const started = has_cover(covers);
  const key = project_group_key(covers);
  return {
    group: cover_group_of(covers),
    mode: started ? "edit" : "setup",
    started,
    setupSizes: [nearest_preset_key(project)],
    templateFlow: false,
    keepContent: Boolean(covers.cover),
    templates: [],
    templatesLoading: false,
    templatesError: "",
    libraryKind: "builtin",
    search: "",
    selectedTemplate: "weekend",
    templateLabel: CUSTOM_TEMPLATE_LABEL,
    inspector: "text",
    layer: "title",
    textRequest: undefined,
    frameTime: time,
    canvasError: "",
    exported: null,
    templateNotice: "",
    changedElsewhere: false,
    removed: null,
    adding: false,
    batch: null,
    templateForm: null,
    seenKey: key,
    loadedKey: key,
  };
}

/** The copy differs from the project's group, or the project has no cover yet. */
export function is_dirty(state: CoverWorkspaceState, project: CoverProject): boolean {
  return !has_cover(project) || group_compare_key(state.group) !== project_group_key(project);
}

export function cover_status(state: CoverWorkspaceState, dirty: boolean): string {
  return state.changedElsewhere ? "封面已更新" : dirty ? "未保存" : "已保存";
}

export function active_cover(state: CoverWorkspaceState): Cover {
  return state.group.variants[state.group.activeSize];
}

function with_active(group: CoverGroup, cover: Cover): CoverGroup {
  return { ...group, variants: { ...group.variants, [group.activeSize]: cover } };
}

/** What any edit of the cover clears. */
function edited(state: CoverWorkspaceState): CoverWorkspaceState {
  return {
    ...state,
    templateFlow: false,
    keepContent: true,
    exported: null,
    templateNotice: "",
    canvasError: "",
  };
}

function patched(state: CoverWorkspaceState, patch: CoverPatch): CoverWorkspaceState {
  return edited({
    ...state,
    group: with_active(state.group, { ...active_cover(state), ...patch }),
  });
}

/** The project's group as the copy, keeping the active size where the project has it. */
function loaded(state: CoverWorkspaceState, project: CoverProject): CoverWorkspaceState {
  const incoming = cover_group_of(project);
  return {
    ...state,
    group: {
      activeSize: incoming.variants[state.group.activeSize]
        ? state.group.activeSize
        : incoming.activeSize,
      variants: incoming.variants,
    },
    loadedKey: project_group_key(project),
    changedElsewhere: false,
    exported: null,
  };
}

function project_changed(state: CoverWorkspaceState, project: CoverProject): CoverWorkspaceState {
  const key = project_group_key(project);
  if (key === state.seenKey) return state;
  const seen = { ...state, seenKey: key };
  const local_key = group_compare_key(state.group);
  if (local_key === state.loadedKey) {
    const next = loaded(seen, project);
    if (!has_cover(project)) return next;
    return { ...next, mode: state.started ? next.mode : "edit", started: true };
  }
  return local_key !== key ? { ...seen, changedElsewhere: true } : seen;
}

function start(state: CoverWorkspaceState, kind: CoverStart, base: Cover): CoverWorkspaceState {
  if (state.setupSizes.length === 0) return state;
  const variants: Record<string, Cover> = {};
  for (const key of state.setupSizes) {
    const size = parse_cover_size(key);
    if (size) variants[key] = rescale_cover(base, size.width, size.height);
  }
  return {
    ...state,
    group: { activeSize: state.setupSizes[0], variants },
    started: true,
    templateFlow: kind === "template",
    keepContent: kind !== "template",
    mode: kind === "template" ? "library" : "edit",
    inspector: kind === "frame" || kind === "picture" ? "image" : "text",
    layer: "title",
  };
}

function add_sizes(state: CoverWorkspaceState, added: string[]): CoverWorkspaceState {
  const source = active_cover(state);
  const variants = { ...state.group.variants };
  let first_added = false;
  for (const [index, key] of added.entries()) {
    const size = parse_cover_size(key);
    if (!size || variants[key] || Object.keys(variants).length >= MAX_COVER_SIZES) continue;
    variants[key] = rescale_cover(source, size.width, size.height);
    if (index === 0) first_added = true;
  }
  return {
    ...state,
    group: { activeSize: first_added ? added[0] : state.group.activeSize, variants },
    adding: false,
    layer: "title",
    exported: null,
  };
}

function remove_size(state: CoverWorkspaceState, key: string): CoverWorkspaceState {
  const { group } = state;
  const keys = Object.keys(group.variants);
  if (keys.length <= 1) return state;
  const index = keys.indexOf(key);
  const was_active = key === group.activeSize;
  const rest = keys.filter((candidate) => candidate !== key);
  return {
    ...state,
    removed: { key, cover: structuredClone(group.variants[key]), index, active: was_active },
    group: {
      activeSize: was_active ? rest[Math.min(index, rest.length - 1)] : group.activeSize,
      variants: Object.fromEntries(rest.map((candidate) => [candidate, group.variants[candidate]])),
    },
  };
}

/** Whether the removed size can come back: it is gone and there is room for it. */
export function can_undo_removal(state: CoverWorkspaceState): boolean {
  const keys = Object.keys(state.group.variants);
  return (
    state.removed !== null && !keys.includes(state.removed.key) && keys.length < MAX_COVER_SIZES
  );
}

function undo_removal(state: CoverWorkspaceState): CoverWorkspaceState {
  const { removed, group } = state;
  if (!removed || !can_undo_removal(state)) return state;
  const order = Object.keys(group.variants);
  order.splice(Math.min(removed.index, order.length), 0, removed.key);
  const variants = Object.fromEntries(
    order.map((key) => [key, key === removed.key ? removed.cover : group.variants[key]]),
  );
  return {
    ...state,
    group: { activeSize: removed.active ? removed.key : group.activeSize, variants },
    removed: null,
  };
}

/** In the template flow the template becomes every size; otherwise only the active size takes
 * it, keeping its picture and texts when asked to. */
function apply_template(state: CoverWorkspaceState, template: CoverTemplate): CoverWorkspaceState {
  const fit = (key: string, source: Cover) => {
    const size = parse_cover_size(key) ?? { width: source.width, height: source.height };
    return rescale_cover(template.cover, size.width, size.height);
  };
  let group: CoverGroup;
  if (state.templateFlow) {
    group = {
      ...state.group,
      variants: Object.fromEntries(
        Object.entries(state.group.variants).map(([key, value]) => [key, fit(key, value)]),
      ),
    };
  } else {
    const present = active_cover(state);
    let next = fit(state.group.activeSize, present);
    if (state.keepContent)
      next = {
        ...next,
        title: present.title,
        subtitle: present.subtitle,
        background: present.background,
        zoom: present.zoom,
        offsetX: present.offsetX,
        offsetY: present.offsetY,
      };
    group = with_active(state.group, next);
  }
  return {
    ...state,
    group,
    templateFlow: false,
    started: true,
    templateLabel: template.name,
    keepContent: true,
    exported: null,
    templateNotice: "",
    canvasError: "",
    mode: "edit",
    inspector: "text",
    layer: "title",
  };
}

/** A typography preset scaled to the active size's width (the presets are made for 1080). */
function apply_style(state: CoverWorkspaceState, key: string): CoverWorkspaceState {
  const preset = typography_preset(key);
  if (!preset) return state;
  const scale = active_cover(state).width / 1080;
  const next = patched(state, {
    ...preset,
    fontSize: Math.min(360, Math.round(preset.fontSize * scale)),
    subtitleStyle: {
      ...preset.subtitleStyle,
      fontSize: Math.min(160, Math.round(preset.subtitleStyle.fontSize * scale)),
    },
    template: key,
    textX: 0,
    textY: preset.textY ?? 0,
  });
  return { ...next, layer: "title" };
}

function reset_layer(state: CoverWorkspaceState): CoverWorkspaceState {
  const { layer } = state;
  const cover = active_cover(state);
  if (layer === "subtitle") {
    const style = { ...cover.subtitleStyle! };
    delete style.frame;
    return patched(state, { subtitleStyle: { ...style, x: 0, y: 0 } });
  }
  if (layer.startsWith("decoration:"))
    return patched(state, {
      decorations: (cover.decorations ?? []).map((item) =>
        `decoration:${item.id}` === layer ? { ...item, x: 0.75, y: 0.3 } : item,
      ),
    });
  if (layer === "background") return patched(state, { zoom: 1, offsetX: 0, offsetY: 0 });
  const next = { ...cover, textX: 0, textY: 0 };
  delete next.textFrame;
  return edited({ ...state, group: with_active(state.group, next) });
}

/** The ticked sizes after ticking or unticking `key`, in the group's order. */
export function batch_toggled(
  keys: readonly string[],
  checked: readonly string[],
  key: string,
  on: boolean,
): string[] {
  return on
    ? keys.filter((candidate) => candidate === key || checked.includes(candidate))
    : checked.filter((candidate) => candidate !== key);
}

export function cover_workspace_reducer(
  state: CoverWorkspaceState,
  action: CoverWorkspaceAction,
): CoverWorkspaceState {
  return kept_if_same(state, step(state, action));
}

function step(state: CoverWorkspaceState, action: CoverWorkspaceAction): CoverWorkspaceState {
  switch (action.type) {
    case "project_changed":
      return project_changed(state, action.project);
    case "project_cover_loaded":
      return loaded(state, action.project);
    case "saved": {
      const key = project_group_key(action.project);
      return { ...state, seenKey: key, loadedKey: key, changedElsewhere: false };
    }
    case "activated":
      return {
        ...state,
        ...(state.started ? { mode: "edit" as const, templateFlow: false } : {}),
        templatesLoading: true,
        templatesError: "",
      };
    case "templates_loaded":
      return { ...state, templates: action.templates, templatesLoading: false };
    case "templates_failed":
      return { ...state, templatesError: action.message, templatesLoading: false };
    case "last_frame_changed":
      return state.frameTime > action.lastFrame ? { ...state, frameTime: action.lastFrame } : state;
    case "setup_sizes_chosen":
      return { ...state, setupSizes: action.sizes };
    case "started":
      return start(state, action.kind, action.base);
    case "cover_patched":
      return patched(state, action.patch);
    case "background_replaced":
      return patched(state, with_background(active_cover(state), action.background));
    case "every_background_replaced":
      return {
        ...state,
        group: {
          ...state.group,
          variants: Object.fromEntries(
            Object.entries(state.group.variants).map(([key, value]) => [
              key,
              with_background(value, action.background),
            ]),
          ),
        },
      };
    case "size_chosen":
      return {
        ...state,
        group: { ...state.group, activeSize: action.key },
        textRequest: undefined,
        exported: null,
        layer: "title",
        templateLabel: CUSTOM_TEMPLATE_LABEL,
      };
    case "adding_opened":
      return { ...state, adding: true, mode: "edit" };
    case "adding_changed":
      return { ...state, adding: action.open };
    case "sizes_added":
      return add_sizes(state, action.keys);
    case "size_removed":
      return remove_size(state, action.key);
    case "removal_undone":
      return undo_removal(state);
    case "removal_dismissed":
      return { ...state, removed: null };
    case "template_applied":
      return apply_template(state, action.template);
    case "style_applied":
      return apply_style(state, action.key);
    case "layer_chosen":
      return { ...state, layer: action.layer };
    case "layer_reset":
      return reset_layer(state);
    case "text_requested":
      return { ...state, textRequest: { layer: action.layer, nonce: action.nonce } };
    case "canvas_failed":
      return { ...state, canvasError: action.message };
    case "frame_time_chosen":
      return { ...state, frameTime: action.seconds };
    case "inspector_chosen":
      return { ...state, inspector: action.inspector };
    case "template_inspector_opened":
      return { ...state, inspector: "templates", keepContent: true };
    case "library_opened":
      return { ...state, mode: "library" };
    case "my_templates_opened":
      return { ...state, libraryKind: "mine", search: "", mode: "library" };
    case "library_left":
      // The template flow came from the setup screen and goes back to it.
      return state.templateFlow
        ? { ...state, mode: "setup", started: false }
        : { ...state, mode: "edit", started: true };
    case "edit_chosen":
      return { ...state, mode: "edit" };
    case "library_kind_chosen":
      return { ...state, libraryKind: action.kind };
    case "search_changed":
      return { ...state, search: action.search };
    case "template_selected":
      return { ...state, selectedTemplate: action.id };
    case "keep_content_changed":
      return { ...state, keepContent: action.keep };
    case "exported":
      return { ...state, exported: { path: action.path, count: action.count } };
    case "batch_opened":
    case "batch_changed":
      return { ...state, batch: action.sizes };
    case "batch_closed":
      return { ...state, batch: null };
    case "batch_exported":
      return { ...state, exported: action.reply ?? state.exported, batch: null };
    case "template_form_opened":
    case "template_form_changed":
      return { ...state, templateForm: action.name };
    case "template_form_closed":
      return { ...state, templateForm: null };
    case "template_saved":
      return {
        ...state,
        templates: [...state.templates, action.template],
        templateForm: null,
        templateNotice: TEMPLATE_SAVED_NOTICE,
      };
  }
}
