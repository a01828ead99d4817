// The state and effects a paid generation form shares: its input (with a ref to the newest one
// and its JSON text, which names a quote), the catalog of models with the account, loaded again
// whenever the cloud or the balance changes, and the quote asked for once the user pauses. The
// forms keep their own storage, references and submission; what they do on a load is theirs too.

import { useEffect, useRef, useState } from "react";

import { quote_after, watch_generation_catalog, type GenerationCatalog } from "./generation_cloud";
import {
  NO_GENERATION_ACCOUNT,
  prompt_blank,
  quote_for,
  read_generation_account,
  type GenerationAccount,
} from "./generation_form";
import type { GenerationInput, GenerationModel, GenerationQuote } from "./generation_input";

/** What a form's quote depends on. */
export type QuoteConditions = {
  input: GenerationInput;
  model: GenerationModel | undefined;
  account: GenerationAccount;
  enabled: boolean;
};

export type GenerationFormOptions = {
  initial: GenerationInput;
  /** The arguments of "list_generation_models"; read once. */
  catalogArgs: Record<string, unknown>;
  /** A load's models and account, which the form has taken already; the form fits its input. */
  loaded: (catalog: GenerationCatalog, account: GenerationAccount) => void;
  catalogFailed: (failure: unknown) => void;
  catalogSettled?: () => void;
  quoteTool: string;
  quoteWaitMs: number;
  /** Whether the input is to be quoted now. */
  quoteReady: (form: QuoteConditions) => boolean;
  /** What else asks for a new quote when it changes, beside the input and a retry. */
  quoteDeps: (form: QuoteConditions) => readonly unknown[];
  quoted?: (quote: GenerationQuote) => void;
  quoteFailed: (failure: unknown) => void;
  /** A new quote is on its way or none is wanted: what the last one showed is cleared. */
  quoteCleared?: () => void;
};

export function use_generation_form(options: GenerationFormOptions) {
  const [input, set_input] = useState<GenerationInput>(options.initial);
  const [models, set_models] = useState<GenerationModel[]>([]);
  const [enabled, set_enabled] = useState(false);
  const [account, set_account] = useState<GenerationAccount>(NO_GENERATION_ACCOUNT);
  const [quote, set_quote] = useState<GenerationQuote | undefined>(undefined);
  const [retry, set_retry] = useState(0);
  const loads = useRef(0);
  const mounted = useRef(true);
  const input_ref = useRef(input);
  input_ref.current = input;
  const handlers = useRef(options);
  handlers.current = options;
  const input_text = JSON.stringify(input);
  const model = models.find((candidate) => candidate.id === input.modelId);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(
    () =>
      watch_generation_catalog(options.catalogArgs, loads, {
        loaded: (listed, account_reply) => {
          if (!mounted.current) return;
          const found = read_generation_account(account_reply);
          set_models(listed.models);
          set_enabled(listed.enabled);
          set_account(found);
          handlers.current.loaded(listed, found);
        },
        failed: (failure) => {
          if (mounted.current) handlers.current.catalogFailed(failure);
        },
        settled: () => {
          if (mounted.current) handlers.current.catalogSettled?.();
        },
      }),
    [JSON.stringify(options.catalogArgs)],
  );

  const conditions = { input, model, account, enabled };
  const ready = options.quoteReady(conditions);
  useEffect(() => {
    set_quote(undefined);
    handlers.current.quoteCleared?.();
    if (!ready) return;
    const asked = input_text;
    return quote_after(
      handlers.current.quoteTool,
      asked,
      handlers.current.quoteWaitMs,
      () => mounted.current && JSON.stringify(input_ref.current) === asked,
      {
        quoted: (found) => {
          set_quote(found);
          handlers.current.quoted?.(found);
        },
        failed: (failure) => handlers.current.quoteFailed(failure),
      },
    );
  }, [input_text, retry, ...options.quoteDeps(conditions)]);

  return {
    input,
    set_input,
    input_ref,
    input_text,
    models,
    model,
    enabled,
    account,
    quote,
    /** The quote when it belongs to the input as it is now. */
    current_quote: quote_for(quote, input_text),
    prompt_blank: prompt_blank(input),
    loads,
    mounted,
    retry_quote: () => set_retry((count) => count + 1),
  };
}
