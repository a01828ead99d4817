// The two message views of the conversation: the user's text, and the assistant's reply with its
// tool records, the live run status, failures and outcomes, the turn's duration and copying.

import { CircleAlert, Copy } from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";

import { translate_ui } from "../i18n/translate";
import {
  embedded_reply_error,
  failure_display_text,
  format_turn_duration,
  message_plain_text,
  message_segments,
  type ChatMessage,
} from "./chat_history";
import { MarkdownText } from "./MarkdownText";
import { MediaGenerationCardSlot } from "./MediaGenerationCard";
import { ExecutionRecord, PermissionPrompt, RunStatus } from "./ToolViews";
import { copy_text } from "../project/operations";

const COPY_FEEDBACK_MS = 2000;

function CopyButton({ text, failed }: { text: string; failed: boolean }) {
  const [state, set_state] = useState<"idle" | "copied" | "failed">("idle");
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    const show = (next: "copied" | "failed") => {
      set_state(next);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => set_state("idle"), COPY_FEEDBACK_MS);
    };
    const call = copy_text(text);
    call.then(
      () => show("copied"),
      () => show("failed"),
    );
  };
  const label =
    state === "copied"
      ? translate_ui("已复制")
      : state === "failed"
        ? translate_ui("复制失败")
        : translate_ui("复制");
  return (
    <>
      <button
        type="button"
        className="message-copy"
        title={translate_ui(failed ? "复制错误详情" : "复制回复")}
        onClick={copy}
      >
        <Copy size={13} />
        {label}
      </button>
      <span className="sr-only" role="status">
        {state === "copied"
          ? translate_ui("已复制")
          : state === "failed"
            ? translate_ui("复制失败，请重试")
            : ""}
      </span>
    </>
  );
}

export function AssistantMessageView({
  message,
  running,
}: {
  message: ChatMessage;
  running: boolean;
}) {
  const embedded = running ? undefined : embedded_reply_error(message);
  const failure = message.failure ?? embedded;
  const hide_text = failure !== undefined && failure === embedded;
  const plain = message_plain_text(message);
  return (
    <article
      className="chat-message assistant"
      id={`conversation-${message.id ?? ""}`}
      data-streaming={running ? "" : undefined}
    >
      {message_segments(message, running).map((segment) =>
        segment.kind === "text" ? (
          hide_text ? null : (
            <MarkdownText key={segment.key} text={segment.text} />
          )
        ) : (
          <Fragment key={segment.key}>
            <ExecutionRecord tools={segment.tools} />
            {segment.tools.map((part) =>
              part.mediaForm ? (
                <MediaGenerationCardSlot key={part.id} part={part} messageId={message.id ?? ""} />
              ) : null,
            )}
          </Fragment>
        ),
      )}
      {running && (
        <>
          <RunStatus />
          <PermissionPrompt />
        </>
      )}
      {!running && message.durationSeconds !== undefined && (
        <p className="message-duration">
          {translate_ui("本轮用时")} {format_turn_duration(message.durationSeconds)}
        </p>
      )}
      {failure !== undefined ? (
        <div className="message-failure" role="alert">
          <p className="message-failure-title">
            <CircleAlert size={14} />
            {translate_ui("本轮请求失败")}
          </p>
          <p>{failure_display_text(failure)}</p>
          <details>
            <summary>{translate_ui("查看错误详情")}</summary>
            <pre>{message.failure ?? plain}</pre>
          </details>
        </div>
      ) : message.outcome ? (
        <p className="message-outcome">
          {message.outcome === "interrupted"
            ? translate_ui("已停止，保留本轮内容")
            : translate_ui("本轮未完成，保留已返回的内容")}
        </p>
      ) : null}
      {!running && (plain !== "" || failure !== undefined) && (
        <CopyButton
          text={failure !== undefined && message.failure ? message.failure : plain}
          failed={failure !== undefined}
        />
      )}
    </article>
  );
}

export function UserMessageView({ message }: { message: ChatMessage }) {
  return (
    <article className="chat-message user">
      <MarkdownText text={message.text} />
    </article>
  );
}
