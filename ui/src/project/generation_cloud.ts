// What a generation form asks the cloud before a submission, for the in-chat card and the image
// workspace alike: the models it offers with the account it pays with, loaded together and again
// whenever the cloud connection or the credit balance changes, and the quote of an input once
// the user pauses.

import {
  read_models,
  read_quote,
  type GenerationModel,
  type GenerationQuote,
} from "./generation_input";
import { cloud_account, run_tool } from "./operations";
import { CLOUD_CHANGED, CREDITS_CHANGED, on_page_event } from "./page_events";

/** The models of "list_generation_models" and whether generation is available. */
export type GenerationCatalog = { models: GenerationModel[]; enabled: boolean };

export type CatalogHandlers = {
  /** The latest load's models, and the account's reply (null when asking for it failed). */
  loaded: (catalog: GenerationCatalog, account: unknown) => void;
  /** Why the latest load's model list failed. */
  failed: (failure: unknown) => void;
  /** After each load has answered, the latest or an older one. */
  settled?: () => void;
};

/**
 * Loads the catalog now and on every cloud or credits change, until the returned function stops
 * it. `loads` counts the loads: only the latest one reaches `loaded` or `failed`, and a caller
 * that reads the count before a request can tell whether a reload came in between.
 */
export function watch_generation_catalog(
  model_args: Record<string, unknown>,
  loads: { current: number },
  handlers: CatalogHandlers,
): () => void {
  const load = () => {
    const serial = ++loads.current;
    Promise.all([run_tool("list_generation_models", model_args), cloud_account().catch(() => null)])
      .then(
        ([model_reply, account_reply]) => {
          if (serial === loads.current) handlers.loaded(read_models(model_reply), account_reply);
        },
        (failure: unknown) => {
          if (serial === loads.current) handlers.failed(failure);
        },
      )
      .finally(() => handlers.settled?.());
  };
  load();
  const stop_cloud = on_page_event(CLOUD_CHANGED, load);
  const stop_credits = on_page_event(CREDITS_CHANGED, load);
  return () => {
    stop_cloud();
    stop_credits();
  };
}

/**
 * Asks `tool` for the quote of the input whose JSON text is `asked` once `wait_ms` have passed;
 * the answer reaches `quoted` or `failed` only while `still_asked()` holds. Returns the function
 * that drops a request not sent yet.
 */
export function quote_after(
  tool: string,
  asked: string,
  wait_ms: number,
  still_asked: () => boolean,
  handlers: { quoted: (quote: GenerationQuote) => void; failed: (failure: unknown) => void },
): () => void {
  const timer = window.setTimeout(() => {
    run_tool(tool, { input: JSON.parse(asked) }).then(
      (reply) => {
        if (still_asked()) handlers.quoted(read_quote(reply, asked));
      },
      (failure: unknown) => {
        if (still_asked()) handlers.failed(failure);
      },
    );
  }, wait_ms);
  return () => window.clearTimeout(timer);
}
