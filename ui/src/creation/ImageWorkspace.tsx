// The image tab beside the assistant: a form that generates pictures with the cloud directly,
// without an agent, and the project's generation jobs with their results. The same form opened
// on a job prefills its parameters to generate a new version. Each form keeps its draft, and the
// request key of an unanswered submission, in the page's storage.

import { Check, Image, LoaderCircle, RefreshCw, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { asset_media_url } from "../bridge/media_url";
import { clean_error_message } from "../bridge/error_text";
import {
  apply_image_model,
  IMAGE_ASPECT_RATIOS,
  is_active_generation,
  is_record,
  new_pending,
  read_pending,
  write_stored,
  type GenerationInput,
  type GenerationModel,
  type PendingRequest,
} from "../project/generation_input";
import {
  catalog_model,
  needs_account,
  prompt_blank as prompt_is_blank,
  with_reference_ids,
} from "../project/generation_form";
import { use_generation_form } from "../project/use_generation_form";
import { use_language } from "../i18n/language";
import { translate_message, translate_ui } from "../i18n/translate";
import type { CloudGenerationJob } from "../project/generation_types";
import { run_tool } from "../project/operations";
import {
  CLOUD_CHANGED,
  CREDITS_CHANGED,
  emit_page_event,
  GENERATION_CHANGED,
  OPEN_ACCOUNT,
} from "../project/page_events";
import type { Asset, Project } from "../project/project_types";
import { Button } from "../shared/button";
import {
  BackgroundField,
  GenerationSelect,
  GenerationTextField,
  ImageCountField,
  model_options,
  QualityField,
  ReferencePicker,
  ResolutionField,
  value_options,
} from "../shared/GenerationFields";
import { AssetResultList } from "./AssetResultList";
import { GENERATION_STATUS_NAMES, generation_summary } from "./generation_summary";

/** A reference picture as "upload_generation_reference" answers it. */
export type ImageReference = { id: string; assetId?: string; name?: string | null };

type Draft = {
  input: GenerationInput;
  references: ImageReference[];
  scope?: string;
  pending: PendingRequest | null;
};

const DEFAULT_MODEL = "nano-banana-2";
const QUOTE_WAIT_MS = 300;
const PROMPT_LIMIT = 4000;
const INPUT_MEMBERS = [
  "modelId",
  "prompt",
  "aspectRatio",
  "imageCount",
  "resolution",
  "quality",
  "background",
  "referenceIds",
] as const;

const QUALITY_NAMES: Record<string, string> = {
  low: "低",
  medium: "标准",
  high: "高",
  xhigh: "超高",
  max: "最高",
};

export function draft_key(project_id: string, job_id: string | undefined) {
  return `vantory.image.task-draft.${project_id}.${job_id ?? "new"}`;
}

function read_reference(value: unknown): ImageReference | undefined {
  if (!is_record(value) || typeof value.id !== "string") return undefined;
  const reference: ImageReference = { id: value.id };
  if (typeof value.assetId === "string") reference.assetId = value.assetId;
  if (typeof value.name === "string") reference.name = value.name;
  return reference;
}

/** The stored draft, or the one a job (or nothing) starts from. */
function initial_draft(key: string, job: CloudGenerationJob | undefined): Draft {
  let stored: Record<string, unknown> | undefined;
  try {
    const text = localStorage.getItem(key);
    const parsed: unknown = text === null ? undefined : JSON.parse(text);
    if (is_record(parsed)) stored = parsed;
  } catch {
    stored = undefined;
  }
  const source: Record<string, unknown> = stored ?? {
    modelId: job?.modelId ?? DEFAULT_MODEL,
    prompt: job?.prompt ?? "",
    aspectRatio: job?.aspectRatio ?? "16:9",
    imageCount: job?.imageCount ?? 1,
    resolution: job?.resolution,
    quality: job?.quality,
    background: job?.background,
    referenceIds: job?.referenceIds,
  };
  const input: GenerationInput = {};
  for (const member of INPUT_MEMBERS)
    if (source[member] !== undefined && source[member] !== null)
      (input as Record<string, unknown>)[member] = source[member];
  const ids = Array.isArray(input.referenceIds)
    ? input.referenceIds.filter((id): id is string => typeof id === "string")
    : [];
  const references = Array.isArray(stored?.references)
    ? stored.references.flatMap((value) => read_reference(value) ?? [])
    : ids.map((id) => ({ id }));
  const draft: Draft = { input, references, pending: read_pending(stored?.pending) ?? null };
  if (typeof stored?.scope === "string") draft.scope = stored.scope;
  return draft;
}

export type ImageTaskFormProps = {
  project: Project;
  job?: CloudGenerationJob;
  onProject: (project: Project) => void;
  onSubmitted: (job: CloudGenerationJob) => void;
  onCancel?: () => void;
  /** The model catalog, each time it is loaded (the job cards name their models by it). */
  onModels?: (models: readonly GenerationModel[]) => void;
};

export function ImageTaskForm({
  project,
  job,
  onProject,
  onSubmitted,
  onCancel,
  onModels,
}: ImageTaskFormProps) {
  use_language();
  const key = draft_key(project.id, job?.id);
  const [first] = useState(() => initial_draft(key, job));
  const [references, set_references] = useState<ImageReference[]>(first.references);
  const draft = useRef<Draft>(first);
  const [loading, set_loading] = useState(true);
  const [uploading, set_uploading] = useState(false);
  const [submitting, set_submitting] = useState(false);
  const [submit_error, set_submit_error] = useState("");
  const [quote_error, set_quote_error] = useState("");
  const [connection_error, set_connection_error] = useState("");
  const busy = useRef(false);

  const save = (next: Partial<Draft>) => {
    draft.current = { ...draft.current, ...next };
    const { input: saved, references: list, scope, pending } = draft.current;
    const value: Record<string, unknown> = { ...saved, references: list, pending };
    if (scope !== undefined) value.scope = scope;
    write_stored(key, value);
  };

  const generation = use_generation_form({
    initial: first.input,
    catalogArgs: {},
    // A load under another account drops the references uploaded for the old one.
    loaded: (listed, found) => {
      onModels?.(listed.models);
      let next = generation.input_ref.current;
      if (found.connected) {
        const scope = `${found.url}:${found.email}`;
        if (draft.current.scope !== undefined && draft.current.scope !== scope) {
          set_references([]);
          next = with_reference_ids(next, []);
        }
        save({ scope });
      }
      const model = catalog_model(listed.models, next.modelId);
      if (model) next = apply_image_model(next, model);
      generation.set_input(next);
      set_connection_error("");
    },
    catalogFailed: (failure) => set_connection_error(clean_error_message(failure)),
    catalogSettled: () => set_loading(false),
    quoteTool: "quote_image_generation",
    quoteWaitMs: QUOTE_WAIT_MS,
    quoteReady: ({ input, account, enabled }) =>
      !prompt_is_blank(input) && account.connected && enabled,
    quoteDeps: ({ account, enabled }) => [account.connected, enabled],
    quoteFailed: (failure) => set_quote_error(clean_error_message(failure)),
    quoteCleared: () => set_quote_error(""),
  });
  const { input, set_input, input_ref, input_text, models, model, enabled, account } = generation;
  const { mounted, prompt_blank, current_quote } = generation;

  useEffect(() => {
    save({ input, references });
  }, [input_text, references]);

  // ----- changes -----

  const max_references = model?.maxReferences ?? 0;
  const too_many = references.length > max_references;

  const change = (patch: Partial<GenerationInput>) => {
    set_submit_error("");
    set_input({ ...input_ref.current, ...patch });
  };

  const choose_model = (id: string) => {
    const chosen = models.find((candidate) => candidate.id === id);
    set_submit_error("");
    if (chosen) set_input(apply_image_model(input_ref.current, chosen));
  };

  const set_reference_list = (list: ImageReference[]) => {
    set_references(list);
    set_input(
      with_reference_ids(
        input_ref.current,
        list.map((reference) => reference.id),
      ),
    );
  };

  const add_reference = (asset_id: string) => {
    if (uploading) return;
    if (!account.connected) {
      emit_page_event(OPEN_ACCOUNT);
      return;
    }
    set_uploading(true);
    set_submit_error("");
    run_tool<unknown>("upload_generation_reference", { projectId: project.id, assetId: asset_id })
      .then(
        (reply) => {
          const reference = read_reference(reply);
          if (!mounted.current || !reference) return;
          const list = draft.current.references;
          if (!list.some((known) => known.id === reference.id))
            set_reference_list([...list, reference]);
        },
        (failure: unknown) => {
          if (mounted.current) set_submit_error(clean_error_message(failure));
        },
      )
      .finally(() => {
        if (mounted.current) set_uploading(false);
      });
  };

  // ----- submitting -----

  const submit = async () => {
    if (busy.current || uploading || too_many || prompt_blank) return;
    if (needs_account(account, current_quote)) {
      emit_page_event(OPEN_ACCOUNT);
      return;
    }
    if (!enabled) {
      set_submit_error(connection_error || "图片生成暂不可用，请稍后重试");
      return;
    }
    if (!current_quote) {
      if (quote_error) set_submit_error(quote_error);
      return;
    }
    busy.current = true;
    set_submitting(true);
    set_submit_error("");
    const text = input_text;
    const stored = draft.current.pending;
    const pending = stored && stored.input === text ? stored : new_pending(text);
    save({ pending });
    try {
      const reply = await run_tool<unknown>("generate_image", {
        projectId: project.id,
        input: JSON.parse(text),
        requestKey: pending.key,
        priceVersion: current_quote.priceVersion,
        quotedCostUnits: current_quote.costUnits,
      });
      if (!is_record(reply) || typeof reply.id !== "string") throw new Error("生成任务 ID 无效");
      if (draft.current.pending?.key === pending.key) save({ pending: null });
      if (mounted.current) {
        const submitted = reply as CloudGenerationJob;
        if (is_record(submitted.project)) onProject(submitted.project as Project);
        onSubmitted({ ...submitted, modelName: submitted.modelName ?? model?.name });
      }
    } catch (failure) {
      if (mounted.current) set_submit_error(clean_error_message(failure));
    } finally {
      emit_page_event(GENERATION_CHANGED);
      emit_page_event(CREDITS_CHANGED);
      busy.current = false;
      if (mounted.current) set_submitting(false);
    }
  };

  const refining = job !== undefined;
  const label = translate_ui(refining ? "调整图片任务" : "生成图片");
  const images = (project.assets ?? []).filter(
    (asset) =>
      asset.kind === "image" &&
      !asset.graphic &&
      !references.some((reference) => reference.assetId === asset.id),
  );
  const error = submit_error || quote_error || connection_error;
  const submit_disabled =
    prompt_blank ||
    submitting ||
    loading ||
    uploading ||
    too_many ||
    (account.connected && enabled && !current_quote);

  return (
    <form
      className={refining ? "image-task-editor" : "image-task-editor image-create-form"}
      aria-label={label}
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <GenerationTextField
        className="generation-prompt"
        label={translate_ui("图片描述")}
        minRows={5}
        maxRows={12}
        maxLength={PROMPT_LIMIT}
        placeholder={translate_ui("描述你想生成的画面、风格和构图…")}
        value={input.prompt}
        disabled={submitting}
        onChange={(prompt) => change({ prompt })}
      />
      <div className="generation-parameters">
        <GenerationSelect
          name={translate_ui("模型")}
          label={translate_ui("生图模型")}
          value={models.length > 0 ? (input.modelId ?? "") : ""}
          disabled={submitting || loading || uploading}
          options={
            models.length > 0
              ? model_options(models)
              : [{ value: "", text: job?.modelName ?? translate_ui("正在连接云服务…") }]
          }
          onChange={choose_model}
        />
        <GenerationSelect
          name={translate_ui("比例")}
          label={translate_ui("画幅比例")}
          value={input.aspectRatio ?? "16:9"}
          disabled={submitting}
          options={value_options(IMAGE_ASPECT_RATIOS)}
          onChange={(aspectRatio) => change({ aspectRatio })}
        />
        <ImageCountField
          label={translate_ui("生成张数")}
          input={input}
          disabled={submitting}
          onChange={change}
        />
        <ResolutionField
          input={input}
          model={model}
          disabled={submitting || uploading}
          onChange={change}
        />
        <QualityField
          input={input}
          model={model}
          disabled={submitting}
          onChange={change}
          text={(quality) =>
            QUALITY_NAMES[quality] ? translate_ui(QUALITY_NAMES[quality]) : quality
          }
        />
        <BackgroundField input={input} model={model} disabled={submitting} onChange={change} />
      </div>
      {(max_references > 0 || references.length > 0) && (
        <div className="generation-references">
          <p className="generation-references-heading">
            {translate_ui("参考图")} · {references.length}/{max_references}
          </p>
          <ul>
            {references.map((reference, index) => (
              <ReferenceItem
                key={reference.id}
                project={project}
                reference={reference}
                index={index}
                disabled={submitting}
                onRemove={() =>
                  set_reference_list(
                    references.filter((candidate) => candidate.id !== reference.id),
                  )
                }
              />
            ))}
          </ul>
          {too_many && (
            <p className="generation-note" role="alert">
              {translate_ui("当前模型不支持这些参考图，请移除或切换模型")}
            </p>
          )}
          {references.length < max_references && (
            <div className="generation-reference-picker">
              <ReferencePicker
                label={translate_ui("从我的素材添加参考图")}
                images={images}
                disabled={uploading || submitting}
                onPick={add_reference}
              />
              {uploading && <LoaderCircle className="spin" size={14} />}
            </div>
          )}
        </div>
      )}
      {error !== "" && (
        <div className="project-task-error" role="alert">
          <span>{translate_message(error)}</span>
          {error === connection_error && submit_error === "" && quote_error === "" && (
            <Button variant="outline" size="xs" onClick={() => emit_page_event(CLOUD_CHANGED)}>
              {translate_ui("刷新连接")}
            </Button>
          )}
          {submit_error === "" && quote_error !== "" && (
            <Button
              variant="outline"
              size="xs"
              onClick={() => {
                set_submit_error("");
                generation.retry_quote();
              }}
            >
              {translate_ui("重试报价")}
            </Button>
          )}
        </div>
      )}
      <div className="image-task-editor-actions">
        {onCancel && (
          <Button variant="outline" size="sm" onClick={onCancel}>
            {translate_ui("取消")}
          </Button>
        )}
        <Button type="submit" size="sm" className="generation-submit" disabled={submit_disabled}>
          {submitting && <LoaderCircle className="spin" size={14} />}
          {translate_ui(refining ? "生成新版本" : "生成图片")}
          {current_quote && translate_ui(" · {0} 积分", [String(current_quote.costCredits ?? 0)])}
        </Button>
      </div>
    </form>
  );
}

function ReferenceItem({
  project,
  reference,
  index,
  disabled,
  onRemove,
}: {
  project: Project;
  reference: ImageReference;
  index: number;
  disabled: boolean;
  onRemove: () => void;
}) {
  const asset = reference.assetId
    ? (project.assets ?? []).find((candidate: Asset) => candidate.id === reference.assetId)
    : undefined;
  const name = reference.name || asset?.name || translate_ui("参考图 {0}", [String(index + 1)]);
  return (
    <li className="generation-reference">
      {reference.assetId ? (
        <img src={asset_media_url(project.id, reference.assetId, "thumbnail")} alt={name} />
      ) : (
        <Image size={16} />
      )}
      <span>{name}</span>
      <Button
        variant="icon"
        label={translate_ui("移除参考图")}
        disabled={disabled}
        onClick={onRemove}
      >
        <X size={12} />
      </Button>
    </li>
  );
}

export type ImageWorkspaceProps = {
  project: Project | undefined;
  jobs: readonly CloudGenerationJob[];
  selectedId: string | null;
  onSelect: (id: string | null) => void;
  onProject: (project: Project) => void;
  onPreview: (assetId: string) => void;
  onAdd: (assetId: string) => void;
  busy: boolean;
  error?: string;
  onRefresh: () => void;
};

/** The jobs of the poller and the ones submitted here that it does not list yet, newest first. */
export function workspace_jobs(
  jobs: readonly CloudGenerationJob[],
  submitted: readonly CloudGenerationJob[],
): CloudGenerationJob[] {
  const known = new Set(jobs.map((job) => job.id));
  const merged = [...jobs, ...submitted.filter((job) => !known.has(job.id))];
  return merged.sort((a, b) => {
    const left = a.createdAt ?? "";
    const right = b.createdAt ?? "";
    return left < right ? 1 : left > right ? -1 : 0;
  });
}

export function ImageWorkspace({
  project,
  jobs,
  selectedId,
  onSelect,
  onProject,
  onPreview,
  onAdd,
  busy,
  error,
  onRefresh,
}: ImageWorkspaceProps) {
  use_language();
  const [submitted, set_submitted] = useState<CloudGenerationJob[]>([]);
  const [models, set_models] = useState<readonly GenerationModel[]>([]);
  const root = useRef<HTMLDivElement>(null);
  const list = workspace_jobs(jobs, submitted);
  const selected = selectedId ? list.find((job) => job.id === selectedId) : undefined;

  const on_submitted = (job: CloudGenerationJob) => {
    set_submitted((old) => [job, ...old.filter((known) => known.id !== job.id)]);
    onSelect(null);
    onRefresh();
  };

  const select = (id: string) => {
    onSelect(id);
    root.current?.scrollTo({ top: 0, behavior: "smooth" });
  };

  return (
    <div className="creation-workspace image-workspace" ref={root}>
      <div className="creation-workspace-heading">
        <h3>{translate_ui(selected ? "调整图片任务" : "生成图片")}</h3>
        {selected && (
          <Button variant="outline" size="sm" onClick={() => onSelect(null)}>
            {translate_ui("新建图片任务")}
          </Button>
        )}
      </div>
      <p className="creation-workspace-note">
        {translate_ui("描述画面，生成后自动加入我的素材。")}
      </p>
      {!project ? (
        <p className="creation-workspace-empty">
          {translate_ui("先创建或选择项目，生成的图片会加入素材库。")}
        </p>
      ) : (
        <>
          <div hidden={selected !== undefined}>
            <ImageTaskForm
              key={`${project.id}.new`}
              project={project}
              onProject={onProject}
              onSubmitted={on_submitted}
              onModels={set_models}
            />
          </div>
          {selected && (
            <ImageTaskForm
              key={`${project.id}.${selected.id}`}
              project={project}
              job={selected}
              onProject={onProject}
              onSubmitted={on_submitted}
              onCancel={() => onSelect(null)}
            />
          )}
          <div className="image-jobs-heading">
            <h4>{translate_ui("图片任务")}</h4>
            <Button variant="icon" label={translate_ui("刷新任务")} onClick={onRefresh}>
              <RefreshCw size={14} />
            </Button>
          </div>
          {error && <p className="project-task-error">{translate_message(error)}</p>}
          {list.length === 0 ? (
            <p className="creation-workspace-empty">
              {translate_ui("生成的图片和进度会显示在这里。")}
            </p>
          ) : (
            <ul className="image-jobs">
              {list.map((job) => (
                <ImageJobCard
                  key={job.id}
                  project={project}
                  job={job}
                  models={models}
                  selected={job.id === selectedId}
                  busy={busy}
                  onSelect={() => select(job.id)}
                  onPreview={onPreview}
                  onAdd={onAdd}
                />
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}

function ImageJobCard({
  project,
  job,
  models,
  selected,
  busy,
  onSelect,
  onPreview,
  onAdd,
}: {
  project: Project;
  job: CloudGenerationJob;
  models: readonly GenerationModel[];
  selected: boolean;
  busy: boolean;
  onSelect: () => void;
  onPreview: (assetId: string) => void;
  onAdd: (assetId: string) => void;
}) {
  const status = job.status ?? "";
  const active = is_active_generation(job);
  const state = active ? "running" : status === "failed" ? "failed" : undefined;
  const status_name = GENERATION_STATUS_NAMES[status]
    ? translate_ui(GENERATION_STATUS_NAMES[status])
    : status;
  return (
    <li className="image-job-card" data-status={status}>
      <div className="image-job-head">
        <span className={state ? `project-task-state ${state}` : "project-task-state"}>
          {active && <LoaderCircle className="spin" size={12} />}
          {status === "success" && <Check size={12} />}
          {status_name}
        </span>
        {!active && status !== "submission_unknown" && (
          <Button variant="outline" size="xs" aria-pressed={selected} onClick={onSelect}>
            {translate_ui(status === "failed" ? "修改后重试" : "调整并再生成")}
          </Button>
        )}
      </div>
      <p className="image-job-prompt">{job.prompt ?? ""}</p>
      <p className="image-job-summary">{generation_summary(job, true, 1, models)}</p>
      {job.error && <p className="project-task-error">{translate_message(job.error)}</p>}
      {status === "submission_unknown" && (
        <p className="generation-note">{translate_ui("提交结果待核对，请刷新状态后再操作。")}</p>
      )}
      <AssetResultList
        project={project}
        ids={job.assetIds ?? []}
        onPreview={onPreview}
        onAdd={onAdd}
        busy={busy}
      />
    </li>
  );
}
