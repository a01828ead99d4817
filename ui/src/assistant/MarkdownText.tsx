// Markdown with tables for chat messages. Links are drawn as links but never navigate the page:
// a click asks the core to open the address in the system browser. Raw HTML in a message is
// shown as text, never run as markup.

import type { MouseEvent } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { has_bridge, open_url } from "../project/operations";

const COMPONENTS: Components = {
  a({ href, children }) {
    const open = (event: MouseEvent) => {
      event.preventDefault();
      if (href && has_bridge()) open_url(href).catch(() => {});
    };
    return (
      <a href={href} onClick={open} rel="noreferrer">
        {children}
      </a>
    );
  },
};

export function MarkdownText({ text }: { text: string }) {
  return (
    <div className="markdown">
      <Markdown remarkPlugins={[remarkGfm]} components={COMPONENTS}>
        {text}
      </Markdown>
    </div>
  );
}
