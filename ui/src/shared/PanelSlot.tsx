// A placeholder for a screen that the frame hosts but that is built apart: it holds the slot's
// place in the layout and receives the inputs the screen will get, so that putting the real
// screen in is a change of one element.

export type PanelSlotProps = { name: string; inline?: boolean; [input: string]: unknown };

/** `inline` for a control of the top bar, which takes no room until the real one is in. */
export function PanelSlot({ name, inline }: PanelSlotProps) {
  if (inline) return <span className="panel-slot-inline" data-slot-name={name} />;
  return <div className="panel-slot" data-slot-name={name} />;
}
