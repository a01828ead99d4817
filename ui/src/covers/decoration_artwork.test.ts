import { readFileSync } from "node:fs";
import path from "node:path";

import { expect, test } from "vitest";

import { DECORATION_ARTWORK } from "./decoration_artwork";

const covers = path.resolve(__dirname, "../../public/covers");

test.each(Object.entries(DECORATION_ARTWORK))(
  "the %s picture has the size the table names",
  (_, art) => {
    const png = readFileSync(path.join(covers, art.file));
    expect(png.subarray(12, 16).toString("latin1")).toBe("IHDR");
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([art.width, art.height]);
    expect(art.bounds.x + art.bounds.width).toBeLessThanOrEqual(art.width);
    expect(art.bounds.y + art.bounds.height).toBeLessThanOrEqual(art.height);
  },
);
