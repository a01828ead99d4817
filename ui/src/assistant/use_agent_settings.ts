// The assistant's agent settings: the chosen agent kind, the agent list, the built-in agent's
// account and hosted models, and the configuration option lists per kind with their loads and
// changes. Replies that were overtaken by a newer read are dropped.

import { useCallback, useEffect, useRef, useState } from "react";

import { clean_error_message } from "../bridge/error_text";
import { page_store } from "../project/page_store";
import {
  agent_ready,
  hosted_readiness_note,
  is_agent_available,
  store_agent_kind,
  stored_agent_kind,
  type AgentKind,
  type AgentListEntry,
  type CloudAccount,
  type ConfigOption,
  type HostedModels,
  type HostedState,
} from "./agent_config";
import {
  agent_config_options,
  agents as list_agents,
  cloud_account,
  cloud_agent_models,
  has_bridge,
  set_agent_config_option,
} from "../project/operations";
import {
  CLOUD_CHANGED,
  CREDITS_CHANGED,
  emit_page_event,
  on_page_event,
} from "../project/page_events";

export const AGENT_PICKER = "agent-picker";

const BACKGROUND_KINDS: AgentKind[] = ["codex", "claude", "kimi"];

function failure_text(reason: unknown): string {
  return clean_error_message(reason);
}

export type AgentSettings = ReturnType<typeof use_agent_settings>;

export function use_agent_settings(project_id: string | undefined, app_busy: boolean) {
  const [kind, set_kind_state] = useState<AgentKind>(stored_agent_kind);
  const [agents, set_agents] = useState<AgentListEntry[]>([]);
  const [agents_loaded, set_agents_loaded] = useState(false);
  const [agents_loading, set_agents_loading] = useState(false);
  const [hosted, set_hosted] = useState<HostedState>({
    account: undefined,
    models: undefined,
    error: "",
  });
  const [options, set_options] = useState<Partial<Record<AgentKind, ConfigOption[]>>>({});
  const [loading_kind, set_loading_kind] = useState<AgentKind | undefined>(undefined);
  const [config_error, set_config_error] = useState("");
  const [setting, set_setting] = useState(false);
  const [menu_open, set_menu_open] = useState(false);
  const open = useRef(true);
  const hosted_read = useRef(0);
  // Every drop of the loaded lists makes loads that were under way stale.
  const options_epoch = useRef(0);
  const background_done = useRef(false);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const load_agents = useCallback(() => {
    if (!has_bridge()) return;
    set_agents_loading(true);
    list_agents().then(
      (list: unknown) => {
        if (!open.current) return;
        set_agents(Array.isArray(list) ? (list as AgentListEntry[]) : []);
        set_agents_loaded(true);
        set_agents_loading(false);
      },
      () => {
        if (!open.current) return;
        set_agents([]);
        set_agents_loaded(true);
        set_agents_loading(false);
      },
    );
  }, []);

  const read_hosted = useCallback((source?: string) => {
    if (!has_bridge()) return;
    const read = ++hosted_read.current;
    void Promise.allSettled([cloud_account(), cloud_agent_models()]).then(([account, models]) => {
      if (!open.current || read !== hosted_read.current) return;
      const next: HostedState = {
        account: account.status === "fulfilled" ? (account.value as CloudAccount) : undefined,
        models: models.status === "fulfilled" ? (models.value as HostedModels) : undefined,
        error:
          account.status === "rejected"
            ? failure_text(account.reason)
            : models.status === "rejected"
              ? failure_text(models.reason)
              : "",
      };
      set_hosted(next);
      if (next.account) page_store.set_account(next.account);
      if (source === AGENT_PICKER && next.account?.connected === true) set_menu_open(true);
    });
  }, []);

  useEffect(() => {
    load_agents();
    read_hosted();
    const on_focus = () => read_hosted();
    window.addEventListener("focus", on_focus);
    const stop_cloud = on_page_event(CLOUD_CHANGED, (detail) => read_hosted(detail?.source));
    const stop_credits = on_page_event(CREDITS_CHANGED, () => read_hosted(undefined));
    return () => {
      window.removeEventListener("focus", on_focus);
      stop_cloud();
      stop_credits();
    };
  }, [load_agents, read_hosted]);

  // The loaded lists are dropped when the project, the hosted catalogue or the sign-in changes.
  const price_version = hosted.models?.priceVersion;
  const catalog_version = hosted.models?.catalogVersion;
  const connected = hosted.account?.connected === true;
  useEffect(() => {
    options_epoch.current += 1;
    set_options({});
    set_loading_kind(undefined);
  }, [project_id, price_version, catalog_version, connected]);

  const hosted_usable = connected && hosted.models?.enabled === true;

  const load_options = useCallback(
    (target: AgentKind, quiet = false): Promise<void> => {
      if (!has_bridge() || !project_id) return Promise.resolve();
      const epoch = options_epoch.current;
      if (!quiet) set_loading_kind(target);
      return agent_config_options(project_id, target).then(
        (list: unknown) => {
          if (!open.current || epoch !== options_epoch.current) return;
          set_options((all) => ({ ...all, [target]: Array.isArray(list) ? list : [] }));
          if (!quiet) {
            set_loading_kind((current) => (current === target ? undefined : current));
            set_config_error("");
          }
        },
        (reason: unknown) => {
          if (!open.current || epoch !== options_epoch.current) return;
          if (quiet) return;
          set_loading_kind((current) => (current === target ? undefined : current));
          set_config_error(failure_text(reason));
        },
      );
    },
    [project_id],
  );

  const available = is_agent_available(agents, kind);
  const loaded = options[kind] !== undefined;

  // The current kind's list loads by itself once it may.
  useEffect(() => {
    if (!project_id || !available || loaded || loading_kind === kind) return;
    if (kind === "rig" && !hosted_usable) return;
    void load_options(kind);
  }, [project_id, available, loaded, loading_kind, kind, hosted_usable, load_options]);

  // The outside agents' lists load once per panel in the background, one after the other.
  useEffect(() => {
    if (!project_id || !agents_loaded || background_done.current) return;
    background_done.current = true;
    const kinds = BACKGROUND_KINDS.filter((each) => is_agent_available(agents, each));
    void kinds.reduce<Promise<void>>(
      (previous, each) => previous.then(() => load_options(each, true)).catch(() => {}),
      Promise.resolve(),
    );
  }, [project_id, agents_loaded, agents, load_options]);

  /** Loads the options again when the user opens the pill or the mode button. */
  const refresh_options = useCallback(() => {
    if (kind === "rig") emit_page_event(CLOUD_CHANGED);
    if (!available || (kind === "rig" && !connected)) return;
    void load_options(kind);
  }, [kind, available, connected, load_options]);

  const set_option = useCallback(
    (config_id: string, value: string) => {
      if (!has_bridge() || !project_id || app_busy || setting) return;
      set_setting(true);
      const target = kind;
      set_agent_config_option(project_id, target, config_id, value).then(
        (list: unknown) => {
          if (!open.current) return;
          set_setting(false);
          if (Array.isArray(list)) set_options((all) => ({ ...all, [target]: list }));
          set_config_error("");
        },
        (reason: unknown) => {
          if (!open.current) return;
          set_setting(false);
          set_config_error(failure_text(reason));
        },
      );
    },
    [project_id, app_busy, setting, kind],
  );

  const replace_options = useCallback((target: AgentKind, list: ConfigOption[]) => {
    set_options((all) => ({ ...all, [target]: list }));
  }, []);

  const choose_kind = useCallback((next: AgentKind) => {
    store_agent_kind(next);
    set_kind_state(next);
  }, []);

  const redetect = useCallback(() => {
    load_agents();
    emit_page_event(CLOUD_CHANGED);
  }, [load_agents]);

  return {
    kind,
    choose_kind,
    agents,
    agents_loading,
    redetect,
    hosted,
    hosted_usable,
    options: options[kind],
    loading_options: loading_kind === kind,
    config_error,
    setting,
    set_option,
    replace_options,
    refresh_options,
    ready: agent_ready(kind, agents, hosted),
    note: hosted_readiness_note(hosted),
    menu_open,
    set_menu_open,
  };
}
