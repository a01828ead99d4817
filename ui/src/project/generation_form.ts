// The rules a paid generation form follows, for the in-chat card and the image workspace alike:
// the account a catalog load reports, the model an input names (or the catalog's first), the
// reference list written into the input, whether the prompt is blank, which quote still belongs
// to the input, and when a submission needs the account screen instead.

import {
  is_record,
  type GenerationInput,
  type GenerationModel,
  type GenerationQuote,
} from "./generation_input";

/** The account a generation pays with, as "cloud_account" answers it. */
export type GenerationAccount = {
  connected: boolean;
  balance: number;
  id?: string;
  url: string;
  email: string;
};

export const NO_GENERATION_ACCOUNT: GenerationAccount = {
  connected: false,
  balance: 0,
  url: "",
  email: "",
};

export function read_generation_account(reply: unknown): GenerationAccount {
  const record = is_record(reply) ? reply : {};
  const account: GenerationAccount = {
    connected: record.connected === true,
    balance: typeof record.balance === "number" ? record.balance : 0,
    url: typeof record.url === "string" ? record.url : "",
    email: typeof record.email === "string" ? record.email : "",
  };
  if (typeof record.id === "string") account.id = record.id;
  return account;
}

export function prompt_blank(input: GenerationInput): boolean {
  return (input.prompt ?? "").trim() === "";
}

/** The model the input names, or, once a catalog is listed, its first. */
export function catalog_model(
  models: readonly GenerationModel[],
  id: string | undefined,
): GenerationModel | undefined {
  return models.find((candidate) => candidate.id === id) ?? models[0];
}

/** The input naming these references; an empty list drops the member. */
export function with_reference_ids(
  input: GenerationInput,
  ids: readonly string[],
): GenerationInput {
  const next = { ...input };
  if (ids.length > 0) next.referenceIds = [...ids];
  else delete next.referenceIds;
  return next;
}

/** The quote when it was made for the input of this JSON text. */
export function quote_for(
  quote: GenerationQuote | undefined,
  input_text: string,
): GenerationQuote | undefined {
  return quote && quote.inputText === input_text ? quote : undefined;
}

/** Without an account, or with fewer credits than the quote asks, a submission opens the account
 * screen. */
export function needs_account(
  account: GenerationAccount,
  quote: GenerationQuote | undefined,
): boolean {
  return !account.connected || (quote !== undefined && (quote.costCredits ?? 0) > account.balance);
}
