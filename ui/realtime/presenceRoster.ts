// The sticky presence roster: the last list of users asked for is sent once per confirmed
// connection and again after every reconnect, spaced so quick reconnects do not flood the server.
import { DEFERRED_ACK, type SocketAck } from './protocol';
import type { Runtime, TimerHandle } from './runtime';

export interface PresenceRosterOptions {
  runtime: Runtime;
  resubDebounceMs: number;
  /** Confirmed by the server with its socket still open. */
  isLive: () => boolean;
  send: (userIds: string[]) => Promise<SocketAck>;
  onSnapshot: (presence: unknown[]) => void;
  onError: (error: unknown) => void;
}

function presenceKey(ids: readonly string[]): string {
  return [...ids].sort().join(',');
}

export class PresenceRoster {
  private roster: string[] | null = null;
  private emittedKey: string | null = null;
  private resubTimer: TimerHandle | null = null;
  private lastEmitAt = Number.NEGATIVE_INFINITY;

  constructor(private readonly opts: PresenceRosterOptions) {}

  async subscribe(userIds: readonly unknown[]): Promise<SocketAck> {
    const ids = [...new Set((userIds ?? []).filter((u): u is string => typeof u === 'string' && u !== ''))];
    if (ids.length === 0) return { ...DEFERRED_ACK };
    this.roster = ids;
    const key = presenceKey(ids);
    if (!this.opts.isLive()) return { ...DEFERRED_ACK };
    if (key === this.emittedKey) return { ...DEFERRED_ACK };
    this.cancelResend();
    return this.emit(ids, key);
  }

  unsubscribe(): void {
    this.roster = null;
    this.emittedKey = null;
    this.cancelResend();
  }

  get(): string[] | null {
    return this.roster ? [...this.roster] : null;
  }

  isHeld(): boolean {
    return this.roster !== null;
  }

  /** A new socket has been sent nothing yet. */
  forgetSent(): void {
    this.emittedKey = null;
  }

  deliver(ack: SocketAck): void {
    const presence = ack.data?.presence;
    if (Array.isArray(presence)) this.opts.onSnapshot(presence);
  }

  /** Re-sends the roster on a confirmed connection, no sooner than the spacing after the last send. */
  resubscribe(): void {
    if (!this.roster || this.resubTimer !== null) return;
    const rt = this.opts.runtime;
    const wait = Math.max(0, this.lastEmitAt + this.opts.resubDebounceMs - rt.now());
    const run = (): void => {
      this.resubTimer = null;
      const roster = this.roster;
      if (!roster || !this.opts.isLive()) return;
      const key = presenceKey(roster);
      if (key === this.emittedKey) return;
      this.emit(roster, key).catch((err: unknown) => this.opts.onError(err));
    };
    if (wait <= 0) run();
    else this.resubTimer = rt.setTimeout(run, wait);
  }

  cancelResend(): void {
    if (this.resubTimer !== null) {
      this.opts.runtime.clearTimeout(this.resubTimer);
      this.resubTimer = null;
    }
  }

  private async emit(ids: string[], key: string): Promise<SocketAck> {
    this.lastEmitAt = this.opts.runtime.now();
    const ack = await this.opts.send(ids);
    if (ack.ok && !ack.deferred) {
      this.emittedKey = key;
      this.deliver(ack);
    }
    return ack;
  }
}
