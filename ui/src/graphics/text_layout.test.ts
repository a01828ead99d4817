import { describe, expect, test } from "vitest";

import { format_number, limit_lines, wrap_lines, wrap_lines_compact } from "./text_layout";

describe("wrap_lines", () => {
  test("breaks at the width in em, keeping empty lines of the classic family only", () => {
    const cases: [string, number, number, string[], string[]][] = [
      // text, size, width, classic lines, compact lines
      ["一二三四五", 10, 30, ["一二三", "四五"], ["一二三", "四五"]],
      ["a\n\nb", 10, 100, ["a", "", "b"], ["a", "b"]],
      ["\n一", 10, 100, ["", "一"], ["一"]],
      // 0.57 em against 0.56 em: 7 Latin letters fit 3.95 em only in the compact wrap.
      ["abcdefg", 10, 39.5, ["abcdef", "g"], ["abcdefg"]],
      ["", 10, 100, [], []],
      ["一\n", 10, 100, ["一"], ["一"]],
    ];
    for (const [text, size, width, classic, compact] of cases) {
      expect(wrap_lines(text, size, width), JSON.stringify(text)).toEqual(classic);
      expect(wrap_lines_compact(text, size, width), JSON.stringify(text)).toEqual(compact);
    }
  });

  test("breaks a text with spaces at its last space, never inside a word that fits", () => {
    // 0.56 em a letter, 10 units a letter at size 17.86: "Part 2: Cutting the" is 19 letters.
    const size = 10 / 0.56;
    expect(wrap_lines_compact("Part 2: Cutting the pauses", size, 200)).toEqual([
      "Part 2: Cutting the",
      "pauses",
    ]);
    // A word longer than a line breaks between its letters; a text without spaces as before.
    expect(wrap_lines_compact("abcdefghijklmnop qr", size, 101)).toEqual([
      "abcdefghij",
      "klmnop qr",
    ]);
    expect(wrap_lines("剪掉 停顿 的部分", 10, 30)).toEqual(["剪掉", "停顿", "的部分"]);
  });

  test("counts characters outside the basic plane as one character", () => {
    expect(wrap_lines("😀😀😀", 10, 20)).toEqual(["😀😀", "😀"]);
  });
});

describe("limit_lines", () => {
  test("ends the last kept line in an ellipsis only when lines were dropped", () => {
    expect(limit_lines(["一二", "三四", "五"], 2)).toEqual(["一二", "三…"]);
    expect(limit_lines(["一二", "三四"], 2)).toEqual(["一二", "三四"]);
    expect(limit_lines(["", "x"], 1)).toEqual(["…"]);
  });
});

describe("format_number", () => {
  test("writes thousands separators and exactly the asked fraction digits", () => {
    const cases: [number, number, string][] = [
      [1234567, 0, "1,234,567"],
      [1234.5, 2, "1,234.50"],
      [-9876543.21, 1, "-9,876,543.2"],
      [999.96, 1, "1,000.0"],
      [-0.0001, 0, "0"],
      [12, 3, "12.000"],
    ];
    for (const [value, decimals, text] of cases) expect(format_number(value, decimals)).toBe(text);
  });
});
