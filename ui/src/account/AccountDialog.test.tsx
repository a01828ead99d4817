// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { AccountDialog, balance_text } from "./AccountDialog";

afterEach(() => {
  cleanup();
  delete window.pelmora;
});

test.each([
  [{ connected: true }, "zh", "—"],
  [{ connected: true, balance: null }, "zh", "0"],
  [{ connected: true, balance: 1234.567 }, "zh", "1,234.57"],
  [{ connected: true, balance: 1234.567 }, "en", "1,234.57"],
  [{ connected: true, balance: 2 }, "en", "2"],
  [null, "en", "—"],
] as const)("balance of %j in %s reads %j", (account, language, text) => {
  expect(balance_text(account, language)).toBe(text);
});

test("an account answer without a balance shows a dash in the button", async () => {
  set_language("zh");
  window.pelmora = {
    cloudAccount: vi.fn(() => Promise.resolve({ connected: true, name: "Ada" })),
  } as unknown as typeof window.pelmora;
  const { container } = render(<AccountDialog />);
  await act(async () => {});
  const button = container.querySelector("button.cloud-account-button")!;
  expect(button.textContent).toBe("— 积分");
  expect(button.getAttribute("aria-label")).toBe("账户");
});
