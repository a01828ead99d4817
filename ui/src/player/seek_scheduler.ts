// Seeks of one media element, coalesced: one seek in flight at a time and only the newest wish
// kept, so scrubbing never queues seeks. A delivered frame carries the data of the wish it met.

/** What the scheduler reads and sets on its element (an HTMLMediaElement in the page). */
export type SeekTarget = {
  readonly readyState: number;
  readonly seeking: boolean;
  currentTime: number;
};

const HAVE_METADATA = 1;
const HAVE_CURRENT_DATA = 2;
export const SEEK_TOLERANCE = 1 / 120;

type Wish<Data> = { time: number; data: Data };

export class SeekScheduler<Data> {
  private wanted: Wish<Data> | null = null;
  private active: Wish<Data> | null = null;
  private follow_up: number | null = null;
  private disposed = false;
  private is_busy = false;

  constructor(
    private readonly element: SeekTarget,
    private readonly frame: (data: Data) => void,
    private readonly status: (busy: boolean) => void,
    private readonly schedule: (callback: () => void) => number = (callback) =>
      requestAnimationFrame(callback),
    private readonly unschedule: (handle: number) => void = (handle) =>
      cancelAnimationFrame(handle),
  ) {}

  get busy(): boolean {
    return this.is_busy;
  }

  request(time: number, data: Data): void {
    if (this.disposed) return;
    this.wanted = { time: Math.max(0, time), data };
    this.pump();
  }

  /** Called on loaded metadata, loaded data, seeked and can-play. */
  notify(): void {
    if (this.disposed || this.element.seeking) return;
    if (!this.active) {
      this.pump();
      return;
    }
    if (this.element.readyState < HAVE_CURRENT_DATA) return;
    const delivered = this.active;
    this.active = null;
    // The frame's handler decides whether to play from this frame, so it must already see the
    // scheduler idle when nothing else is wanted.
    const more = this.wanted !== null;
    if (!more) this.set_busy(false);
    this.frame(delivered.data);
    if (more && !this.disposed) {
      this.follow_up = this.schedule(() => {
        this.follow_up = null;
        this.pump();
      });
    }
  }

  clear(): void {
    this.wanted = null;
    this.active = null;
    if (this.follow_up !== null) this.unschedule(this.follow_up);
    this.follow_up = null;
    this.set_busy(false);
  }

  dispose(): void {
    this.clear();
    this.disposed = true;
  }

  private pump(): void {
    if (this.disposed || this.active || this.follow_up !== null || !this.wanted) return;
    const element = this.element;
    if (element.readyState < HAVE_METADATA || element.seeking) {
      this.set_busy(true);
      return;
    }
    if (Math.abs(element.currentTime - this.wanted.time) <= SEEK_TOLERANCE) {
      if (element.readyState >= HAVE_CURRENT_DATA) {
        const met = this.wanted;
        this.wanted = null;
        this.set_busy(false);
        this.frame(met.data);
      } else this.set_busy(true);
      return;
    }
    this.active = this.wanted;
    this.wanted = null;
    this.set_busy(true);
    element.currentTime = this.active.time;
  }

  private set_busy(busy: boolean): void {
    if (busy === this.is_busy) return;
    this.is_busy = busy;
    this.status(busy);
  }
}
