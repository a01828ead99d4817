// The page's dialog: a panel with a title, an optional description and a close button over the
// modal frame, which keeps the focus inside, closes on Escape or on the backdrop and gives the
// focus back. It is drawn at the end of the body, so that neither a parent's stacking nor the top
// bar's window gestures reach it. Its parts carry a `data-slot` attribute the sheet selects.

import { X } from "lucide-react";
import { useId, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { translate_ui } from "../i18n/translate";
import { Button } from "./button";
import { ModalFrame } from "./ModalFrame";
import { cn } from "./utils";

export type DialogPanelProps = {
  title: ReactNode;
  description?: ReactNode;
  onClose: () => void;
  /** Classes of the panel, after its own look. */
  className?: string;
  /** Classes of the header holding the title and the description. */
  headerClassName?: string;
  /** The close button's name; "关闭" unless given. */
  closeLabel?: string;
  /** Disables the close button (Escape and the backdrop go through `onClose`, which decides). */
  closeDisabled?: boolean;
  /** The dialog's accessible name when it is not the title. */
  label?: string;
  children?: ReactNode;
};

export function DialogPanel({
  title,
  description,
  onClose,
  className,
  headerClassName,
  closeLabel,
  closeDisabled,
  label,
  children,
}: DialogPanelProps) {
  const title_id = useId();
  const description_id = useId();
  const panel = (
    <ModalFrame onClose={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={label === undefined ? title_id : undefined}
        aria-describedby={description === undefined ? undefined : description_id}
        data-slot="dialog-content"
        className={cn(
          "bg-background relative grid w-full max-w-[calc(100%-2rem)] gap-4 rounded-lg border p-6 shadow-lg sm:max-w-lg",
          className,
        )}
      >
        <div
          data-slot="dialog-header"
          className={cn("flex flex-col gap-2 text-center sm:text-left", headerClassName)}
        >
          <h2 id={title_id} data-slot="dialog-title" className="text-lg leading-none font-semibold">
            {title}
          </h2>
          {description !== undefined && (
            <p
              id={description_id}
              data-slot="dialog-description"
              className="text-muted-foreground text-sm"
            >
              {description}
            </p>
          )}
        </div>
        {children}
        {/* Last, so that the focus starts on the dialog's own first control. */}
        <Button
          variant="icon"
          label={closeLabel ?? translate_ui("关闭")}
          data-slot="dialog-close"
          className="dialog-close"
          disabled={closeDisabled}
          onClick={onClose}
        >
          <X size={16} />
        </Button>
      </div>
    </ModalFrame>
  );
  return createPortal(panel, document.body);
}
