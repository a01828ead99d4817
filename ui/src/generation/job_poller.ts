// Keeps the cloud generation jobs of every followed project fresh: each project's whole list
// (which also recovers lost submissions and imports finished results) at most every 15 s, every
// still-running job asked for one by one on each sync, every project document a finished job
// brought back handed on once per revision, and a signal when a job has just settled. Free of
// any screen: the account and tool calls, the callbacks and the clock are given.

import { clean_error_message } from "../bridge/error_text";
import type { CloudGenerationJob } from "../project/generation_types";
import type { Project } from "../project/project_types";

/** How often the account is asked again, and how often a project's whole list is fetched. */
export const ACCOUNT_CHECK_MS = 15_000;
export const FULL_LIST_MS = 15_000;
/** How often the frame asks for a sync. */
export const SYNC_MS = 3_000;

export type GenerationApi = {
  account(): Promise<{ connected?: unknown } | null | undefined>;
  tool(name: string, args: Record<string, unknown>): Promise<unknown>;
};

export type GenerationCallbacks = {
  jobs(projectId: string, list: CloudGenerationJob[]): void;
  error(projectId: string, text: string): void;
  project(project: Project): void;
  settled(): void;
};

const ACTIVE = new Set(["pending", "processing", "submitting"]);

/** A job that the cloud is still working on. */
export function is_active_generation(job: { status?: unknown } | null | undefined): boolean {
  return typeof job?.status === "string" && ACTIVE.has(job.status);
}

/** A JSON object (not an array). */
export function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const settled_status = (status: unknown) => status === "success" || status === "failed";

export class GenerationJobPoller {
  private followed: string[] = [];
  private readonly lists = new Map<string, CloudGenerationJob[]>();
  private readonly listed_at = new Map<string, number>();
  private readonly revisions = new Map<string, number>();
  private connected = false;
  private account_checked_at = Number.NEGATIVE_INFINITY;
  // Every sync started before an account change or the disposal is void.
  private account_generation = 0;
  // A list under way when an invalidation arrived does not count as fresh.
  private invalidation_generation = 0;
  private running: Promise<void> | undefined;
  private disposed = false;

  constructor(
    private readonly api: GenerationApi,
    private readonly callbacks: GenerationCallbacks,
    private readonly clock: () => number = Date.now,
  ) {}

  /** Follows these projects (duplicates removed) and forgets everything of the others. */
  projects(ids: readonly string[]): void {
    this.followed = [...new Set(ids)];
    const kept = new Set(this.followed);
    for (const table of [this.lists, this.listed_at, this.revisions])
      for (const id of [...table.keys()]) if (!kept.has(id)) table.delete(id);
  }

  /** The running sync, else a new one; callers share it. */
  sync(): Promise<void> {
    if (this.disposed) return Promise.resolve();
    if (!this.running) {
      this.running = this.run().finally(() => {
        this.running = undefined;
      });
    }
    return this.running;
  }

  /** The next sync lists every project afresh. */
  invalidate(): void {
    this.invalidation_generation += 1;
    this.listed_at.clear();
  }

  /** Signed out or another account: every list is emptied at once and the account asked again. */
  accountChanged(): void {
    this.account_generation += 1;
    this.connected = false;
    this.account_checked_at = Number.NEGATIVE_INFINITY;
    this.lists.clear();
    this.listed_at.clear();
    this.revisions.clear();
    for (const id of this.followed) {
      this.callbacks.jobs(id, []);
      this.callbacks.error(id, "");
    }
  }

  dispose(): void {
    this.disposed = true;
    this.account_generation += 1;
  }

  private async run(): Promise<void> {
    const generation = this.account_generation;
    const current = () => !this.disposed && generation === this.account_generation;
    if (this.clock() - this.account_checked_at >= ACCOUNT_CHECK_MS) {
      try {
        const reply = await this.api.account();
        if (!current()) return;
        this.connected = is_record(reply) && reply.connected === true;
        this.account_checked_at = this.clock();
      } catch {
        if (!current()) return;
        this.connected = false;
        this.account_checked_at = this.clock();
        return;
      }
    }
    if (!this.connected) return;
    for (const project_id of [...this.followed]) {
      if (!current()) return;
      if (!this.followed.includes(project_id)) continue;
      await this.sync_project(project_id, current);
    }
  }

  private async sync_project(project_id: string, current: () => boolean): Promise<void> {
    const still_followed = () => current() && this.followed.includes(project_id);
    const previous = this.lists.get(project_id) ?? [];
    const lines: string[] = [];
    try {
      let listed: unknown = previous;
      const stamp = this.listed_at.get(project_id);
      if (stamp === undefined || this.clock() - stamp >= FULL_LIST_MS) {
        const invalidation = this.invalidation_generation;
        listed = await this.api.tool("list_generation_jobs", { projectId: project_id });
        if (!still_followed()) return;
        if (invalidation === this.invalidation_generation)
          this.listed_at.set(project_id, this.clock());
      }
      const next: CloudGenerationJob[] = [];
      for (const listed_job of Array.isArray(listed) ? listed : []) {
        let job: unknown = listed_job;
        if (is_record(job) && is_active_generation(job)) {
          try {
            const fresh = await this.api.tool("get_generation_job", {
              projectId: project_id,
              jobId: job.id,
            });
            if (!still_followed()) return;
            if (is_record(fresh)) job = fresh;
          } catch (failure) {
            if (!still_followed()) return;
            lines.push(clean_error_message(failure));
          }
        }
        if (!is_record(job)) continue;
        const placed = { ...job, projectId: project_id } as CloudGenerationJob;
        next.push(placed);
        const brought = placed.project;
        if (is_record(brought) && typeof brought.revision === "number") {
          if (brought.revision > (this.revisions.get(project_id) ?? -1)) {
            this.revisions.set(project_id, brought.revision);
            this.callbacks.project(brought);
          }
        }
      }
      this.lists.set(project_id, next);
      this.callbacks.jobs(project_id, next);
      this.callbacks.error(project_id, lines.join("\n"));
      const just_settled = next.some(
        (job) =>
          settled_status(job.status) &&
          previous.some((before) => before.id === job.id && is_active_generation(before)),
      );
      if (just_settled) this.callbacks.settled();
    } catch (failure) {
      if (!still_followed()) return;
      this.callbacks.error(project_id, clean_error_message(failure));
    }
  }
}
