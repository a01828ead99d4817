// The pictures decorations and the subtitle's paper strip are drawn with, in the page's covers/
// folder: each picture's pixel size and the box its drawing fills, from which a decoration's
// height follows its width.

export type DecorationArtwork = {
  file: string;
  width: number;
  height: number;
  bounds: { x: number; y: number; width: number; height: number };
};

export const DECORATION_ARTWORK: Readonly<
  Record<"sun" | "underline" | "paper", DecorationArtwork>
> = {
  sun: {
    file: "sun-doodle.png",
    width: 1254,
    height: 1254,
    bounds: { x: 67, y: 68, width: 1123, height: 1117 },
  },
  underline: {
    file: "marker-underline.png",
    width: 1536,
    height: 1024,
    bounds: { x: 58, y: 356, width: 1448, height: 308 },
  },
  paper: {
    file: "paper-label.png",
    width: 1536,
    height: 1024,
    bounds: { x: 48, y: 351, width: 1452, height: 332 },
  },
};
