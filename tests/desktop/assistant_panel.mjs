// The assistant panel of the window, driven as a user does: the Kimi agent chosen for it, and a
// message typed into its composer and sent with Enter.

/** Waits for the panel, reloads the page with Kimi as its agent and Chinese as its language, and
 * waits until the panel names Kimi. */
export async function chooseKimi(desktop) {
  await desktop.waitFor("return !!document.querySelector('textarea.composer-input')", {
    timeoutMs: 60_000,
  });
  // The panel uses the agent stored for it; the page keeps its own storage in the test's home.
  await desktop.reload(
    `localStorage.setItem("vantory.agent", "kimi");
     localStorage.setItem("vantory.locale", "zh")`,
  );
  await desktop.waitFor(
    "return document.querySelector('.agent-pill')?.textContent.includes('Kimi')",
    { timeoutMs: 60_000 },
  );
}

/** Types `text` into the composer and sends it with Enter. */
export async function sendToAssistant(desktop, text) {
  const box = await desktop.element("textarea.composer-input");
  await desktop.command("POST", `/element/${box}/value`, { text: `${text}\uE007` });
}
