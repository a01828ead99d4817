// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { afterEach, expect, test } from "vitest";

import { DeferredMount } from "./DeferredMount";

afterEach(cleanup);

// What the document shows when the component beside the deferred one is first committed.
function Beside({ seen }: { seen: string[] }) {
  useLayoutEffect(() => {
    seen.push(document.body.textContent ?? "");
  }, [seen]);
  return <span>beside</span>;
}

test("the deferred screen is left out of the commit that mounts it and follows it", async () => {
  const seen: string[] = [];
  const page = (text: string) => (
    <>
      <Beside seen={seen} />
      <DeferredMount>
        <span>{text}</span>
      </DeferredMount>
    </>
  );
  let rerender: (ui: React.ReactNode) => void = () => {};
  await act(async () => {
    rerender = render(page("heavy")).rerender;
  });
  expect(seen).toEqual(["beside"]);
  expect(screen.queryByText("heavy")).not.toBeNull();
  // Once shown, new children are rendered with their parent, never held back again.
  act(() => rerender(page("heavy, changed")));
  expect(screen.queryByText("heavy, changed")).not.toBeNull();
});
