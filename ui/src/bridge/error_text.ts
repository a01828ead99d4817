// Error texts for display. The shell may put "Error invoking remote method '<name>': " (and an
// "Error: " after it) in front of the core's message; screens remove that before translating.

import { translate_message, translate_ui } from "../i18n/translate";

const SHELL_PREFIX = /^Error invoking remote method '[^']*': (?:Error: )?/;

/** The error's message (or the text form of a value that is not an error) without the shell's
 * prefix. */
export function clean_error_message(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  return message.replace(SHELL_PREFIX, "");
}

/** How a request over the network failed, as the user can act on it. */
export type NetworkFailureKind = "connect" | "timeout" | "answer" | "signature";

// The texts of the HTTP client (libcurl's, the updater's, the model client's) by kind, the more
// particular kinds first: a refused signature is also a bad answer, a timed-out connection also
// one that did not connect.
const NETWORK_FAILURES: readonly [NetworkFailureKind, RegExp][] = [
  [
    "signature",
    /signed with another key|signature (?:is )?(?:invalid|mismatch)|verify the signature/i,
  ],
  ["timeout", /timed out|Timeout was reached|\bstalled\b/i],
  [
    "connect",
    /Failed to connect|Couldn't connect|Could not connect|Could(?: not|n't) resolve|Connection (?:refused|reset)|Network is unreachable|No route to host|SSL connect error|Recv failure|Send failure/i,
  ],
  [
    "answer",
    /valid release JSON|\bHTTP \d{3}\b|CompletionError|Empty reply from server|invalid (?:JSON|response)|unexpected (?:status|response)/i,
  ],
];

/** The kind of a network failure that the text reports, if it reports one. */
export function network_failure_kind(text: string): NetworkFailureKind | undefined {
  return NETWORK_FAILURES.find(([, pattern]) => pattern.test(text))?.[0];
}

// One sentence per kind that says what to do; an update adds the way around a failed check.
const SENTENCES: Record<NetworkFailureKind, string> = {
  connect: "无法连接网络服务，请检查网络连接后重试。",
  timeout: "网络服务长时间没有响应，请稍后重试。",
  answer: "网络服务返回了无法使用的回复，请稍后重试。",
  signature: "更新包的签名无法验证，已停止更新。请从官网手动下载新版本。",
};
const UPDATE_SENTENCES: Partial<Record<NetworkFailureKind, string>> = {
  connect: "无法连接更新服务，请检查网络连接后重试，或从官网手动下载新版本。",
  timeout: "更新服务长时间没有响应，请稍后重试，或从官网手动下载新版本。",
  answer: "无法读取更新信息，请稍后重试，或从官网手动下载新版本。",
};

export type FailureText = {
  /** What the user reads, in the interface language. */
  message: string;
  /** The raw text when the message replaced it, else "". */
  details: string;
};

const ENGLISH_ERROR_PREFIX = /^(?:Error: )+/;

/** A failure as the user reads it: a network failure as the one sentence of its kind, with the
 * raw text kept as the details; any other message through the catalog, without the "Error: "
 * that a thrown error's text form puts in front. */
export function describe_failure(
  error: unknown,
  context: "update" | "other" = "other",
): FailureText {
  const raw = clean_error_message(error).replace(ENGLISH_ERROR_PREFIX, "");
  const kind = network_failure_kind(raw);
  if (!kind) return { message: translate_message(raw), details: "" };
  const sentence = (context === "update" && UPDATE_SENTENCES[kind]) || SENTENCES[kind];
  return { message: translate_ui(sentence), details: raw };
}
