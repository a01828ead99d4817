// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { AddSizesDialog } from "./AddSizesDialog";
import { short_label } from "./property_fields";

afterEach(cleanup);

test("a disabled dialog refuses every way of closing, and leaves the page inert until it goes", () => {
  const outside = document.createElement("div");
  document.body.append(outside);
  outside.inert = false;
  const onOpenChange = vi.fn();
  const onFocusReturn = vi.fn();
  const props = {
    open: true,
    onOpenChange,
    existing: ["1080:1440"],
    onAdd: vi.fn(),
    onFocusReturn,
  };
  const { rerender } = render(<AddSizesDialog {...props} disabled />);
  expect(outside.inert).toBe(true);
  fireEvent.click(screen.getByRole("button", { name: "关闭尺寸选择" }));
  fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
  fireEvent.mouseDown(document.querySelector(".modal-backdrop")!);
  fireEvent.click(screen.getByRole("button", { name: "取消" }));
  expect(onOpenChange).not.toHaveBeenCalled();
  expect((screen.getByRole("button", { name: "添加并编辑" }) as HTMLButtonElement).disabled).toBe(
    true,
  );

  rerender(<AddSizesDialog {...props} />);
  fireEvent.mouseDown(document.querySelector(".modal-backdrop")!);
  expect(onOpenChange).toHaveBeenCalledWith(false);
  rerender(<AddSizesDialog {...props} open={false} />);
  expect(outside.inert).toBe(false);
  expect(onFocusReturn).toHaveBeenCalledTimes(1);
  outside.remove();
});

test("with six sizes in the group at most two more can be chosen, with eight none", () => {
  const existing = ["1920:1080", "1080:1920", "1080:1080", "1080:1440", "1440:1080", "1080:1350"];
  const onAdd = vi.fn();
  const { rerender } = render(
    <AddSizesDialog open onOpenChange={() => {}} existing={existing} onAdd={onAdd} />,
  );
  const card = (label: string) =>
    screen.getByRole("checkbox", { name: `选择 ${label} 封面` }) as HTMLInputElement;
  expect(screen.getByText("还可添加 2 个尺寸")).toBeTruthy();
  fireEvent.click(card("21:9"));
  fireEvent.click(card("2:3"));
  expect(card("21:9").checked && card("2:3").checked).toBe(true);
  expect(screen.getByText("已选 2 个 · 还可添加 0 个")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "添加并编辑（2）" }));
  expect(onAdd).toHaveBeenCalledWith(["2520:1080", "1080:1620"]);

  // Opened again, nothing is chosen any more.
  rerender(
    <AddSizesDialog open={false} onOpenChange={() => {}} existing={existing} onAdd={onAdd} />,
  );
  rerender(
    <AddSizesDialog
      open
      onOpenChange={() => {}}
      existing={[...existing, "1080:1620", "2520:1080"]}
      onAdd={onAdd}
    />,
  );
  expect(screen.getAllByRole("checkbox").every((box) => (box as HTMLInputElement).disabled)).toBe(
    true,
  );
  expect((screen.getByRole("spinbutton", { name: "宽（px）" }) as HTMLInputElement).disabled).toBe(
    true,
  );
  expect(screen.getByText("还可添加 0 个尺寸")).toBeTruthy();
});

test.each([
  ["标题字号", "字号"],
  ["副标题 X", "X"],
  ["标题阴影 X", "X"],
  ["副标题填充不透明度", "不透明度"],
  ["标题阴影不透明度", "不透明度"],
  ["标题描边宽度", "宽度"],
  ["副标题阴影模糊", "模糊"],
  ["标题立体挤出深度", "深度"],
  ["装饰 X", "装饰 X"],
  ["装饰旋转", "装饰旋转"],
])("the number field %j is shown as %j", (label, shown) => {
  expect(short_label(label)).toBe(shown);
});
