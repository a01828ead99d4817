// The frame of the cover screens' dialogs: a modal section with a heading and a description over
// the program's backdrop, drawn into the page's root element. While it is open the rest of the
// page is inert, so that neither the pointer nor assistive technology reaches behind it.

import { useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { ModalFrame } from "../shared/ModalFrame";
import { cn } from "../shared/utils";

export type CoverDialogProps = {
  label: string;
  description?: ReactNode;
  className?: string;
  /** Asked to close (Escape or the backdrop); the caller decides. */
  onClose: () => void;
  /** Runs when the dialog has gone. */
  onFocusReturn?: () => void;
  children?: ReactNode;
};

function portal_target(): HTMLElement {
  return document.getElementById("root") ?? document.body;
}

export function CoverDialog({
  label,
  description,
  className,
  onClose,
  onFocusReturn,
  children,
}: CoverDialogProps) {
  const heading_id = useId();
  const description_id = useId();
  const section_ref = useRef<HTMLElement>(null);
  const focus_return = useRef(onFocusReturn);
  useLayoutEffect(() => {
    focus_return.current = onFocusReturn;
  });

  useLayoutEffect(() => {
    const backdrop = section_ref.current?.parentElement;
    const parent = backdrop?.parentElement;
    const others = parent
      ? Array.from(parent.children).filter(
          (child): child is HTMLElement => child !== backdrop && child instanceof HTMLElement,
        )
      : [];
    const before = others.map((element) => element.inert);
    for (const element of others) element.inert = true;
    return () => {
      others.forEach((element, index) => (element.inert = before[index]));
      focus_return.current?.();
    };
  }, []);

  return createPortal(
    <ModalFrame onClose={onClose}>
      <section
        ref={section_ref}
        role="dialog"
        aria-modal="true"
        aria-labelledby={heading_id}
        aria-describedby={description === undefined ? undefined : description_id}
        className={cn(
          "bg-background relative grid max-h-[calc(100vh-48px)] w-full max-w-[calc(100%-2rem)] gap-4 overflow-auto rounded-lg border p-6 shadow-lg",
          className,
        )}
      >
        <header className="grid gap-1 pr-8">
          <h2 id={heading_id} className="text-lg leading-none font-semibold">
            {label}
          </h2>
          {description !== undefined && (
            <p id={description_id} className="text-muted-foreground text-sm">
              {description}
            </p>
          )}
        </header>
        {children}
      </section>
    </ModalFrame>,
    portal_target(),
  );
}
