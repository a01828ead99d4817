// The drag between the asset bin and the timeline: the bin puts a dragged asset's id on the drag
// under this type, and the timeline accepts drops that carry it.

/** The drag type of a dragged asset; its data is the asset id. */
export const ASSET_DRAG_TYPE = "application/x-vantory-asset";
