// Delivers pushed messages per conversation in sequence order, holding back what follows a hole
// until a catch-up fills it (or a watchdog gives up and flushes degraded).
import { createLogger } from './log';
import { defaultRuntime, type Runtime, type TimerHandle } from './runtime';

export interface OrderedMessage {
  id: string;
  convId: string;
  seq: number;
}

interface Buffered<M> {
  message: M;
  source: 'realtime' | 'delta';
  receivedAt: number;
}

export interface DegradedFlushInfo {
  delivered: number;
  outOfOrder: number;
  watermark: number | null;
  heldMs: number;
}

export interface OrderStats {
  totalBuffered: number;
  totalMerged: number;
  duplicatesRemoved: number;
  gapsDetected: number;
  degradedFlushes: number;
}

export const SYNC_WATCHDOG_MS = 30000;
const log = createLogger('MessageOrderManager');

export class MessageOrderManager<M extends OrderedMessage = OrderedMessage> {
  private readonly lastDeliveredSeq = new Map<string, number>();
  private readonly seededConvs = new Set<string>();
  private readonly syncInProgress = new Set<string>();
  private readonly realtimeBuffer = new Map<string, Buffered<M>[]>();
  private readonly syncWatchdogs = new Map<string, TimerHandle>();
  private readonly syncStartedAt = new Map<string, number>();
  private stats: OrderStats = this.freshStats();
  private messageCb: ((convId: string, list: M[]) => void) | null = null;
  private gapCb: ((convId: string, lastSeq: number, incomingSeq: number) => void) | null = null;
  private degradedCb: ((convId: string, info: DegradedFlushInfo) => void) | null = null;

  constructor(
    private readonly watchdogMs: number = SYNC_WATCHDOG_MS,
    private readonly rt: Runtime = defaultRuntime,
  ) {}

  onMessage(cb: (convId: string, list: M[]) => void): void {
    this.messageCb = cb;
  }

  onGap(cb: (convId: string, lastSeq: number, incomingSeq: number) => void): void {
    this.gapCb = cb;
  }

  onDegradedFlush(cb: (convId: string, info: DegradedFlushInfo) => void): void {
    this.degradedCb = cb;
  }

  handleRealtimeMessage(message: M): void {
    const conv = message.convId;
    if (this.syncInProgress.has(conv)) {
      this.buffer(conv, message, 'realtime');
      return;
    }
    const pos = this.lastDeliveredSeq.get(conv);
    if (pos === undefined) {
      if (message.seq <= 1) {
        this.seededConvs.add(conv);
        this.deliver(conv, [message]);
        return;
      }
      this.stats.gapsDetected++;
      this.startSync(conv);
      this.buffer(conv, message, 'realtime');
      this.gapCb?.(conv, -1, message.seq);
      return;
    }
    if (message.seq <= pos) {
      this.stats.duplicatesRemoved++;
      return;
    }
    if (message.seq > pos + 1) {
      this.stats.gapsDetected++;
      this.startSync(conv);
      this.buffer(conv, message, 'realtime');
      this.gapCb?.(conv, pos, message.seq);
      return;
    }
    this.deliver(conv, [message]);
  }

  seedLastSeq(convId: string, seq: number): void {
    if (!Number.isFinite(seq)) return;
    this.lastDeliveredSeq.set(convId, seq);
    this.seededConvs.add(convId);
  }

  getLastDeliveredSeq(convId: string): number | null {
    return this.lastDeliveredSeq.get(convId) ?? null;
  }

  isSeeded(convId: string): boolean {
    return this.seededConvs.has(convId);
  }

  startSync(convId: string): void {
    if (this.syncInProgress.has(convId)) {
      log.debug(`Sync of ${convId} already in progress`);
      return;
    }
    this.syncInProgress.add(convId);
    if (!this.realtimeBuffer.has(convId)) this.realtimeBuffer.set(convId, []);
    if (!this.syncWatchdogs.has(convId)) {
      this.syncStartedAt.set(convId, this.rt.now());
      this.syncWatchdogs.set(
        convId,
        this.rt.setTimeout(() => {
          this.syncWatchdogs.delete(convId);
          this.degradedFlush(convId);
        }, this.watchdogMs),
      );
    }
  }

  completeSync(convId: string, fetched: readonly M[]): void {
    this.seededConvs.add(convId);
    this.clearWatchdog(convId);
    let merged: M[];
    if (!this.syncInProgress.has(convId)) {
      merged = this.merge(fetched, []);
    } else {
      this.syncInProgress.delete(convId);
      const buffered = this.takeBuffer(convId);
      merged = this.merge(
        fetched,
        buffered.map((b) => b.message),
      );
      this.stats.totalMerged += merged.length;
    }
    const pos = this.lastDeliveredSeq.get(convId);
    // merged is this call's own array: what lies above the position is sorted in it.
    const fresh = pos === undefined ? merged : merged.filter((m) => m.seq > pos);
    fresh.sort((a, b) => a.seq - b.seq);
    if (fresh.length > 0) this.deliver(convId, fresh);
  }

  cancelSync(convId: string): void {
    this.clearWatchdog(convId);
    this.syncInProgress.delete(convId);
    const { dropped } = this.honestFlush(convId, false);
    if (dropped > 0)
      log.warn(`Sync of ${convId} cancelled; ${dropped} buffered message(s) behind a hole dropped`);
  }

  cancelAllSyncs(): void {
    for (const conv of [...this.syncInProgress]) this.cancelSync(conv);
  }

  isSyncing(convId: string): boolean {
    return this.syncInProgress.has(convId);
  }

  hasActiveSyncs(): boolean {
    return this.syncInProgress.size > 0;
  }

  getSyncingConversations(): string[] {
    return [...this.syncInProgress];
  }

  getBufferedCount(convId: string): number {
    return this.realtimeBuffer.get(convId)?.length ?? 0;
  }

  getTotalBufferedCount(): number {
    let n = 0;
    for (const b of this.realtimeBuffer.values()) n += b.length;
    return n;
  }

  getStats(): OrderStats {
    return { ...this.stats };
  }

  resetStats(): void {
    this.stats = this.freshStats();
  }

  destroy(): void {
    for (const t of this.syncWatchdogs.values()) this.rt.clearTimeout(t);
    this.syncWatchdogs.clear();
    this.syncStartedAt.clear();
    this.syncInProgress.clear();
    this.realtimeBuffer.clear();
    this.messageCb = null;
    this.gapCb = null;
    this.degradedCb = null;
  }

  private buffer(convId: string, message: M, source: 'realtime' | 'delta'): void {
    let list = this.realtimeBuffer.get(convId);
    if (!list) {
      list = [];
      this.realtimeBuffer.set(convId, list);
    }
    list.push({ message, source, receivedAt: this.rt.now() });
    this.stats.totalBuffered++;
  }

  private takeBuffer(convId: string): Buffered<M>[] {
    const list = this.realtimeBuffer.get(convId) ?? [];
    this.realtimeBuffer.delete(convId);
    return list;
  }

  // Later copies of one id win, so a pushed copy replaces the fetched one.
  private merge(fetched: readonly M[], buffered: readonly M[]): M[] {
    const byId = new Map<string, M>();
    const take = (m: M) => {
      if (byId.has(m.id)) {
        this.stats.duplicatesRemoved++;
        byId.delete(m.id);
      }
      byId.set(m.id, m);
    };
    for (const m of fetched) take(m);
    for (const m of buffered) take(m);
    return [...byId.values()];
  }

  private deliver(convId: string, list: M[]): void {
    if (list.length === 0) return;
    let max = this.lastDeliveredSeq.get(convId) ?? Number.NEGATIVE_INFINITY;
    for (const m of list) if (m.seq > max) max = m.seq;
    this.lastDeliveredSeq.set(convId, max);
    this.messageCb?.(convId, list);
  }

  private degradedFlush(convId: string): void {
    if (!this.syncInProgress.has(convId)) return;
    this.syncInProgress.delete(convId);
    this.stats.degradedFlushes++;
    const startedAt = this.syncStartedAt.get(convId) ?? this.rt.now();
    const { delivered, outOfOrder, watermark } = this.honestFlush(convId, true);
    const info = { delivered, outOfOrder, watermark, heldMs: this.rt.now() - startedAt };
    log.warn(`Catch-up of ${convId} did not finish in ${this.watchdogMs}ms; flushed degraded`, info);
    this.degradedCb?.(convId, info);
  }

  private honestFlush(
    convId: string,
    degraded: boolean,
  ): { delivered: number; outOfOrder: number; dropped: number; watermark: number | null } {
    this.syncStartedAt.delete(convId);
    const buffered = this.takeBuffer(convId)
      .map((b) => b.message)
      .sort((a, b) => a.seq - b.seq);
    let pos: number | undefined = this.lastDeliveredSeq.get(convId);
    const run: M[] = [];
    const rest: M[] = [];
    const seen = new Set<number>();
    let hole = false;
    for (const m of buffered) {
      if (pos !== undefined && m.seq <= pos && !hole) continue;
      if (seen.has(m.seq)) continue;
      seen.add(m.seq);
      if (!hole && (pos === undefined ? m.seq <= 1 : m.seq === pos + 1)) {
        run.push(m);
        pos = m.seq;
      } else {
        hole = true;
        rest.push(m);
      }
    }
    const deliveredList = degraded ? [...run, ...rest] : run;
    if (pos !== undefined) {
      this.lastDeliveredSeq.set(convId, pos);
      this.seededConvs.add(convId);
    }
    if (deliveredList.length > 0) this.messageCb?.(convId, deliveredList);
    return {
      delivered: deliveredList.length,
      outOfOrder: degraded ? rest.length : 0,
      dropped: degraded ? 0 : rest.length,
      watermark: pos ?? null,
    };
  }

  private clearWatchdog(convId: string): void {
    const t = this.syncWatchdogs.get(convId);
    if (t !== undefined) {
      this.rt.clearTimeout(t);
      this.syncWatchdogs.delete(convId);
    }
    this.syncStartedAt.delete(convId);
  }

  private freshStats(): OrderStats {
    return { totalBuffered: 0, totalMerged: 0, duplicatesRemoved: 0, gapsDetected: 0, degradedFlushes: 0 };
  }
}
