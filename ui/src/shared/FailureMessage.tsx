// A failure as a screen shows it: the sentence the user reads and, when the sentence replaced a
// raw text (a network failure's), that text folded away under "错误信息".

import type { FailureText } from "../bridge/error_text";
import { translate_ui } from "../i18n/translate";
import { cn } from "./utils";

export function FailureMessage({
  failure,
  className,
}: {
  failure: FailureText;
  className?: string;
}) {
  return (
    <div className={cn("failure-message", className)} role="alert">
      <span className="failure-text">{failure.message}</span>
      {failure.details && (
        <details className="failure-details">
          <summary>{translate_ui("错误信息")}</summary>
          <pre>{failure.details}</pre>
        </details>
      )}
    </div>
  );
}
