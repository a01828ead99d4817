// The caption row's blocks in view: one per caption, or one for captions that would lie on top of
// one another at this zoom, drawn selected while the selection or a marquee holds any of them.

import type { KeyboardEvent as ReactKeyboardEvent } from "react";

import type { Caption } from "../project/project_types";
import { caption_blocks } from "./timeline_view";

/** Narrower caption blocks show no text (it would not be readable); their title still holds it. */
const TEXT_MIN_WIDTH = 12;

export function CaptionBlocks({
  captions,
  zoom,
  from,
  to,
  chosen,
  onKey,
}: {
  captions: readonly Caption[];
  zoom: number;
  /** The seconds in view. */
  from: number;
  to: number;
  /** The ids drawn selected. */
  chosen: ReadonlySet<string>;
  onKey: (event: ReactKeyboardEvent, caption: Caption) => void;
}) {
  return caption_blocks(captions, zoom, from, to).map((block) => (
    <div
      key={block.id}
      className={
        block.ids.some((id) => chosen.has(id)) ? "caption-block selected" : "caption-block"
      }
      data-caption-id={block.id}
      role="button"
      tabIndex={0}
      title={block.text}
      style={{ left: block.left, width: block.width }}
      onKeyDown={(event) => {
        const caption = captions.find((candidate) => candidate.id === block.id);
        if (caption) onKey(event, caption);
      }}
    >
      {block.width >= TEXT_MIN_WIDTH ? block.text : null}
    </div>
  ));
}
