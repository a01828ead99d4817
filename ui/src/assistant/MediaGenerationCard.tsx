// The card under an agent's message on which the user turns the agent's generation draft into a
// paid request: model and options, references from the project, the exact quote, and a submit
// that keeps its request key across reloads, so a retry after a lost reply never pays twice.
// Once submitted, the card shows the job as the poller sees it.

import { Check, LoaderCircle, X } from "lucide-react";
import { createContext, useContext, useEffect, useRef, useState } from "react";

import { clean_error_message } from "../bridge/error_text";
import {
  fixed_duration,
  is_record,
  GENERATE_TOOLS,
  IMAGE_ASPECT_RATIOS,
  new_pending,
  normalize_generation_input,
  QUOTE_TOOLS,
  read_pending,
  read_stored,
  write_stored,
  type GenerationInput,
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
  CREDITS_CHANGED,
  emit_page_event,
  GENERATION_CHANGED,
  OPEN_ACCOUNT,
} from "../project/page_events";
import type { Project } from "../project/project_types";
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
import type { MediaForm, ToolPart } from "./tool_presentation";

/** What the assistant panel lends the cards of its conversation. */
export type GenerationCardContextValue = {
  project: Project | undefined;
  jobs: readonly CloudGenerationJob[];
  onProject: (project: Project) => void;
  onSubmitted: (job: CloudGenerationJob) => void;
};

export const GenerationCardContext = createContext<GenerationCardContextValue | undefined>(
  undefined,
);

type StoredCard = {
  input?: GenerationInput;
  pending?: PendingRequest;
  jobId?: string;
  scope?: string;
};

const QUOTE_WAIT_MS = 250;
const PROMPT_LIMITS = { image: 4000, video: 2000, music: 2000 } as const;
const LYRICS_LIMIT = 3500;
const TITLES = { image: "生成图片", video: "生成视频", music: "生成音乐" } as const;
const PENDING_MISMATCH = "上次提交结果待核对，请保持参数并重试。";

export function card_storage_key(project_id: string, message_id: string, call_id: string) {
  return `vantory.generation.form.${project_id}.${message_id}.${call_id}`;
}

function read_card(key: string): StoredCard {
  const stored = read_stored(key);
  const card: StoredCard = {};
  if (is_record(stored.input)) card.input = stored.input as GenerationInput;
  const pending = read_pending(stored.pending);
  if (pending) card.pending = pending;
  if (typeof stored.jobId === "string") card.jobId = stored.jobId;
  if (typeof stored.scope === "string") card.scope = stored.scope;
  return card;
}

/** Places the card of a tool part that asks for one, when its form is for the open project. */
export function MediaGenerationCardSlot({
  part,
  messageId,
}: {
  part: ToolPart;
  messageId: string;
}) {
  const context = useContext(GenerationCardContext);
  const form = part.mediaForm;
  if (!context?.project || !form || form.projectId !== context.project.id) return null;
  return (
    <MediaGenerationCard
      key={`${form.projectId}.${messageId}.${part.id}`}
      context={context}
      form={form}
      messageId={messageId}
      toolCallId={part.id}
    />
  );
}

export function MediaGenerationCard({
  context,
  form,
  messageId,
  toolCallId,
}: {
  context: GenerationCardContextValue;
  form: MediaForm;
  messageId: string;
  toolCallId: string;
}) {
  use_language();
  const media = form.mediaType;
  const storage_key = card_storage_key(form.projectId, messageId, toolCallId);
  const [initial] = useState(() => read_card(storage_key));
  const [job_id, set_job_id] = useState<string | undefined>(initial.jobId);
  const pending = useRef<PendingRequest | undefined>(initial.pending);
  const [pending_shown, set_pending_shown] = useState(initial.pending !== undefined);
  const scope = useRef<string | undefined>(initial.scope);
  const [error, set_error] = useState("");
  const [quote_failed, set_quote_failed] = useState(false);
  const [submitting, set_submitting] = useState(false);
  const submitting_ref = useRef(false);
  const job_ref = useRef(job_id);
  job_ref.current = job_id;

  const set_pending = (value: PendingRequest | undefined) => {
    pending.current = value;
    set_pending_shown(value !== undefined);
  };

  const store = (next: { input: GenerationInput; jobId: string | undefined }) => {
    const value: Record<string, unknown> = { input: next.input };
    if (pending.current) value.pending = pending.current;
    if (next.jobId !== undefined) value.jobId = next.jobId;
    if (scope.current !== undefined) value.scope = scope.current;
    write_stored(storage_key, value);
  };

  const generation = use_generation_form({
    initial: initial.input ?? { prompt: form.prompt },
    catalogArgs: { mediaType: media },
    // A load under another account drops what belonged to the old one.
    loaded: (listed, found) => {
      let next = generation.input_ref.current;
      if (found.connected) {
        const id = found.id ?? "";
        if (scope.current && scope.current !== id) {
          set_pending(undefined);
          set_job_id(undefined);
          job_ref.current = undefined;
          next = with_reference_ids(next, []);
        }
        scope.current = id;
      }
      const model = catalog_model(listed.models, next.modelId);
      if (model) next = normalize_generation_input(next, model, media);
      generation.set_input(next);
      store({ input: next, jobId: job_ref.current });
    },
    catalogFailed: (failure) => {
      set_error(clean_error_message(failure));
      set_quote_failed(false);
    },
    quoteTool: QUOTE_TOOLS[media],
    quoteWaitMs: QUOTE_WAIT_MS,
    quoteReady: ({ input, model }) =>
      !prompt_is_blank(input) && model !== undefined && job_id === undefined,
    quoteDeps: ({ model }) => [job_id, model !== undefined],
    quoted: () => {
      set_error("");
      set_quote_failed(false);
    },
    quoteFailed: (failure) => {
      set_error(clean_error_message(failure));
      set_quote_failed(true);
    },
  });
  const { input, set_input, input_ref, input_text, models, model, enabled, account, quote } =
    generation;
  const { loads, mounted, prompt_blank } = generation;

  useEffect(() => {
    store({ input, jobId: job_id });
  }, [input_text, job_id]);

  // ----- changes -----

  const locked = submitting || pending_shown;

  const change = (patch: Partial<GenerationInput>) => {
    if (pending.current) return;
    const next = { ...input_ref.current, ...patch };
    const fitted = model ? normalize_generation_input(next, model, media) : next;
    set_input(fitted);
  };

  const choose_model = (id: string) => {
    if (pending.current) return;
    const chosen = models.find((candidate) => candidate.id === id);
    if (chosen) set_input(normalize_generation_input({ ...input_ref.current }, chosen, media));
  };

  const add_reference = (asset_id: string) => {
    if (submitting_ref.current || pending.current) return;
    if (!account.connected) {
      emit_page_event(OPEN_ACCOUNT);
      return;
    }
    submitting_ref.current = true;
    set_submitting(true);
    run_tool<unknown>("upload_generation_reference", {
      projectId: form.projectId,
      assetId: asset_id,
    })
      .then(
        (reply) => {
          if (!mounted.current || !is_record(reply) || typeof reply.id !== "string") return;
          const ids = [...(input_ref.current.referenceIds ?? []), reply.id];
          set_input({ ...input_ref.current, referenceIds: ids });
        },
        (failure: unknown) => {
          if (mounted.current) {
            set_error(clean_error_message(failure));
            set_quote_failed(false);
          }
        },
      )
      .finally(() => {
        submitting_ref.current = false;
        if (mounted.current) set_submitting(false);
      });
  };

  const remove_reference = (index: number) => {
    if (locked) return;
    set_input(
      with_reference_ids(
        input,
        (input.referenceIds ?? []).filter((_, at) => at !== index),
      ),
    );
  };

  // ----- submitting -----

  const submit = async () => {
    const current = JSON.stringify(input_ref.current);
    if (submitting_ref.current || job_ref.current !== undefined) return;
    if (!quote || quote.inputText !== current || !enabled) return;
    if (needs_account(account, quote)) {
      emit_page_event(OPEN_ACCOUNT);
      return;
    }
    submitting_ref.current = true;
    set_submitting(true);
    const serial = loads.current;
    const submitted_scope = scope.current;
    try {
      const stored = read_card(storage_key);
      if (stored.jobId !== undefined) {
        set_job_id(stored.jobId);
        return;
      }
      const known = stored.pending ?? pending.current;
      if (known && known.input !== current) {
        set_error(PENDING_MISMATCH);
        set_quote_failed(false);
        return;
      }
      const request = known ?? new_pending(current);
      set_pending(request);
      store({ input: input_ref.current, jobId: undefined });
      const reply = await run_tool<unknown>(GENERATE_TOOLS[media], {
        projectId: form.projectId,
        input: JSON.parse(current),
        requestKey: request.key,
        priceVersion: quote.priceVersion,
        quotedCostUnits: quote.costUnits,
        source: { requestId: messageId, toolCallId },
      });
      const job = is_record(reply) && typeof reply.id === "string" ? reply : undefined;
      if (!job) throw new Error("生成任务 ID 无效");
      if (scope.current === submitted_scope) {
        pending.current = undefined;
        write_stored(storage_key, {
          ...read_stored(storage_key),
          input: JSON.parse(current),
          jobId: job.id,
          pending: undefined,
        });
      }
      if (mounted.current && serial === loads.current) {
        set_pending(undefined);
        set_job_id(job.id as string);
        const submitted = job as CloudGenerationJob;
        if (is_record(submitted.project)) context.onProject(submitted.project as Project);
        context.onSubmitted({
          ...submitted,
          modelName: submitted.modelName ?? model?.name ?? submitted.modelId,
        });
      }
    } catch (failure) {
      if (mounted.current) {
        set_error(clean_error_message(failure));
        set_quote_failed(false);
      }
    } finally {
      submitting_ref.current = false;
      if (mounted.current) set_submitting(false);
      emit_page_event(GENERATION_CHANGED);
      emit_page_event(CREDITS_CHANGED);
    }
  };

  const title = translate_ui(TITLES[media]);

  if (job_id !== undefined)
    return (
      <GenerationStatus
        title={title}
        job={context.jobs.find((candidate) => candidate.id === job_id)}
        jobId={job_id}
        modelName={model?.name}
      />
    );

  const { current_quote } = generation;
  const references = input.referenceIds ?? [];
  const max_references = model?.maxReferences ?? 0;
  const images = (context.project?.assets ?? []).filter(
    (asset) => asset.kind === "image" && !asset.graphic,
  );
  const ratios = media === "image" ? IMAGE_ASPECT_RATIOS : (model?.aspectRatios ?? []);
  const duration_fixed = fixed_duration(model, input.resolution);
  const button_text = !account.connected
    ? translate_ui("登录并生成")
    : current_quote
      ? `${title} · ${current_quote.costCredits ?? 0} ${translate_ui("积分")}`
      : translate_ui("正在报价…");

  return (
    <form
      className="media-generation-card image-task-editor"
      aria-label={title}
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <h4>{title}</h4>
      <GenerationTextField
        className="generation-prompt"
        label={translate_ui("生成描述")}
        minRows={3}
        maxRows={8}
        maxLength={PROMPT_LIMITS[media]}
        value={input.prompt}
        disabled={locked}
        onChange={(prompt) => change({ prompt })}
      />
      <div className="generation-parameters">
        <GenerationSelect
          name={translate_ui("模型")}
          label={translate_ui("生成模型")}
          value={input.modelId ?? ""}
          disabled={locked || models.length === 0}
          options={model_options(models)}
          onChange={choose_model}
        />
        {ratios.length > 0 && (
          <GenerationSelect
            name={translate_ui("比例")}
            value={input.aspectRatio ?? ""}
            disabled={locked}
            options={value_options(ratios)}
            onChange={(aspectRatio) => change({ aspectRatio })}
          />
        )}
        <ResolutionField input={input} model={model} disabled={locked} onChange={change} />
        {model?.durations && model.durations.length > 0 && (
          <GenerationSelect
            name={translate_ui("时长")}
            value={String(input.duration ?? "")}
            disabled={locked || duration_fixed}
            options={value_options(model.durations, (seconds) => [seconds, translate_ui("秒")])}
            onChange={(seconds) => change({ duration: Number(seconds) })}
          />
        )}
        {media === "image" && <ImageCountField input={input} disabled={locked} onChange={change} />}
        <QualityField input={input} model={model} disabled={locked} onChange={change} />
        <BackgroundField input={input} model={model} disabled={locked} onChange={change} />
        {model?.audio === "optional" && (
          <GenerationSelect
            name={translate_ui("视频声音")}
            value={String(input.generateAudio ?? true)}
            disabled={locked}
            options={[
              { value: "true", text: translate_ui("包含声音") },
              { value: "false", text: translate_ui("无声") },
            ]}
            onChange={(value) => change({ generateAudio: value === "true" })}
          />
        )}
        {model?.supportsInstrumental && (
          <GenerationSelect
            name={translate_ui("音乐类型")}
            value={String(input.instrumental ?? true)}
            disabled={locked}
            options={[
              { value: "true", text: translate_ui("纯音乐") },
              { value: "false", text: translate_ui("带人声") },
            ]}
            onChange={(value) => change({ instrumental: value === "true" })}
          />
        )}
      </div>
      {model?.supportsLyrics && input.instrumental === false && (
        <GenerationTextField
          className="generation-lyrics"
          label={translate_ui("歌词")}
          minRows={3}
          maxRows={6}
          maxLength={LYRICS_LIMIT}
          value={input.lyrics}
          disabled={locked}
          onChange={(lyrics) => change({ lyrics })}
        />
      )}
      {max_references > 0 && (
        <div className="generation-references">
          <ReferencePicker
            label={translate_ui(media === "video" ? "首帧参考图" : "参考图")}
            images={images}
            disabled={locked || references.length >= max_references}
            onPick={add_reference}
          />
          {references.map((id, index) => (
            <span key={`${id}-${index}`} className="generation-reference-chip">
              {translate_ui("参考图 {0}", [String(index + 1)])}
              <Button
                variant="icon"
                label={translate_ui("移除参考图")}
                disabled={locked}
                onClick={() => remove_reference(index)}
              >
                <X size={12} />
              </Button>
            </span>
          ))}
          {media === "video" && references.length > 0 && (
            <p className="generation-note">{translate_ui("画幅可能跟随参考图")}</p>
          )}
        </div>
      )}
      {input.modelId === "lyria-3.5" && (
        <p className="generation-note">{translate_ui("时长由模型决定，纯音乐为生成偏好。")}</p>
      )}
      {error !== "" && (
        <div className="project-task-error" role="alert">
          <span>{translate_message(error)}</span>
          {quote_failed && (
            <Button variant="outline" size="xs" onClick={generation.retry_quote}>
              {translate_ui("刷新报价")}
            </Button>
          )}
        </div>
      )}
      <Button
        type="submit"
        className="generation-submit"
        size="sm"
        disabled={submitting || prompt_blank || !enabled || !current_quote}
      >
        {submitting && <LoaderCircle className="spin" size={14} />}
        {button_text}
      </Button>
    </form>
  );
}

const CARD_STATUS_TEXTS: Record<string, string> = {
  success: "已完成，已加入我的素材",
  failed: "生成失败",
  submission_unknown: "提交结果待核对，请勿重复生成",
  processing: "生成中",
};

function GenerationStatus({
  title,
  job,
  jobId,
  modelName,
}: {
  title: string;
  job: CloudGenerationJob | undefined;
  jobId: string;
  modelName: string | undefined;
}) {
  const status = job?.status ?? "pending";
  const icon =
    status === "success" ? (
      <Check size={14} />
    ) : status === "failed" ? (
      <X size={14} />
    ) : (
      <LoaderCircle className="spin" size={14} />
    );
  return (
    <section className="media-generation-card image-task-editor" aria-label={title}>
      <h4>{title}</h4>
      <p className="generation-model">{job?.modelName ?? modelName ?? ""}</p>
      <p className="generation-status" role="status" data-status={status}>
        {icon}
        {translate_ui(CARD_STATUS_TEXTS[status] ?? "排队中")}
      </p>
      {job?.error && (
        <p className="project-task-error" role="alert">
          {translate_message(job.error)}
        </p>
      )}
      <small className="generation-job-id">{jobId}</small>
    </section>
  );
}
