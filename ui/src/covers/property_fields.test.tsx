// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, expect, test, vi } from "vitest";

import { ColorField, NumberField } from "./property_fields";

afterEach(cleanup);

// A field whose owner stores whole numbers, as the size fields do.
function RoundingField({ onStore }: { onStore: (value: number) => void }) {
  const [value, setValue] = useState(144.256);
  return (
    <NumberField
      label="标题字号"
      value={value}
      min={24}
      max={360}
      onChange={(next) => {
        onStore(next);
        setValue(Math.round(next));
      }}
    />
  );
}

test("a number field shows two decimals, commits on Enter or leaving, and then shows what was stored", () => {
  const onStore = vi.fn();
  render(<RoundingField onStore={onStore} />);
  const input = screen.getByRole("textbox", { name: "标题字号" }) as HTMLInputElement;
  expect(input.value).toBe("144.26");
  fireEvent.change(input, { target: { value: "200.4" } });
  fireEvent.keyDown(input, { key: "Enter" });
  expect(onStore).toHaveBeenLastCalledWith(200.4);
  expect(input.value).toBe("200");
  fireEvent.change(input, { target: { value: " 1e9 " } });
  fireEvent.blur(input);
  expect(onStore).toHaveBeenLastCalledWith(360);
  expect(input.value).toBe("360");
  // Leaving without typing commits nothing.
  fireEvent.focus(input);
  fireEvent.blur(input);
  fireEvent.change(input, { target: { value: "" } });
  fireEvent.keyDown(input, { key: "Enter" });
  fireEvent.change(input, { target: { value: "Infinity" } });
  fireEvent.blur(input);
  expect(onStore).toHaveBeenCalledTimes(2);
  expect(input.value).toBe("360");
});

test("Escape restores a number field and leaves it without committing", () => {
  const onStore = vi.fn();
  render(<RoundingField onStore={onStore} />);
  const input = screen.getByRole("textbox", { name: "标题字号" }) as HTMLInputElement;
  input.focus();
  fireEvent.change(input, { target: { value: "50" } });
  fireEvent.keyDown(input, { key: "Escape" });
  expect(document.activeElement).not.toBe(input);
  expect(input.value).toBe("144.26");
  expect(onStore).not.toHaveBeenCalled();
});

test("a colour's hex commits six digits in lower case and restores anything else", () => {
  const onChange = vi.fn();
  render(<ColorField label="标题填充颜色" value="#d4f54a" onChange={onChange} />);
  const hex = screen.getByRole("textbox", { name: "标题填充颜色 HEX" }) as HTMLInputElement;
  expect(hex.value).toBe("D4F54A");
  for (const text of ["abc", "#12345", "GGGGGG"]) {
    fireEvent.change(hex, { target: { value: text } });
    fireEvent.blur(hex);
    expect(hex.value).toBe("D4F54A");
  }
  expect(onChange).not.toHaveBeenCalled();
  fireEvent.change(hex, { target: { value: "A1B2C3" } });
  fireEvent.keyDown(hex, { key: "Enter" });
  fireEvent.change(hex, { target: { value: "#0F0F0F" } });
  fireEvent.blur(hex);
  expect(onChange.mock.calls).toEqual([["#a1b2c3"], ["#0f0f0f"]]);
});
