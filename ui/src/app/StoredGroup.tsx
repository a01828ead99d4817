// A resizable group of the window's layout whose sizes are kept in storage.

import { useState } from "react";

import { ResizablePanelGroup } from "../shared/resizable";
import { stored_layout, store_layout } from "./layout_store";

/** A resizable group whose sizes are kept in storage under its layout key. */
export function StoredGroup({
  layoutKey,
  panels,
  orientation,
  children,
}: {
  layoutKey: string;
  panels: readonly string[];
  orientation: "horizontal" | "vertical";
  children: React.ReactNode;
}) {
  const [initial] = useState(() => stored_layout(layoutKey, panels));
  return (
    <ResizablePanelGroup
      id={layoutKey}
      orientation={orientation}
      defaultLayout={initial}
      onLayoutChanged={(layout) => store_layout(layoutKey, layout)}
    >
      {children}
    </ResizablePanelGroup>
  );
}
