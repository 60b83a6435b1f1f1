// Per-conversation sync cursors in the socket core's database; a cursor only ever rises.
import type { StorageAdapter } from './adapters/types';
import { createLogger } from './log';

export const convCursorKey = (convId: string): string => `sync:conv:${convId}`;
export const updateCursorKey = (convId: string): string => `upd:conv:${convId}`;

type CursorStorage = Pick<StorageAdapter, 'getSyncCursor' | 'setSyncCursor'>;

interface Seedable {
  seedLastSeq(convId: string, seq: number): void;
}

const log = createLogger('DeltaSync');

export class SyncCursorStore {
  constructor(private readonly storage: CursorStorage) {}

  async getCursor(convId: string): Promise<number | null> {
    return this.storage.getSyncCursor(convCursorKey(convId));
  }

  async noteCursor(convId: string, seq: number): Promise<number | null> {
    const current = await this.getCursor(convId);
    if (!Number.isFinite(seq) || (current !== null && seq <= current)) return current;
    await this.storage.setSyncCursor(convCursorKey(convId), seq);
    return seq;
  }

  async seedOrderManager(order: Seedable, convIds: readonly string[]): Promise<number> {
    let seeded = 0;
    for (const id of convIds) {
      try {
        const seq = await this.getCursor(id);
        if (seq !== null) {
          order.seedLastSeq(id, seq);
          seeded++;
        }
      } catch (err) {
        log.warn(`Could not read cursor of ${id}`, err);
      }
    }
    return seeded;
  }

  async getUpdateCursor(convId: string): Promise<number | null> {
    return this.storage.getSyncCursor(updateCursorKey(convId));
  }

  async noteUpdateCursor(convId: string, seq: number): Promise<void> {
    if (!Number.isFinite(seq)) return;
    const current = await this.getUpdateCursor(convId);
    if (current === null || seq > current) await this.storage.setSyncCursor(updateCursorKey(convId), seq);
  }

  /** Moves the cursor to maxSeq when every seq between it and maxSeq is among the given ones. */
  async advanceCursorContiguous(convId: string, seqs: readonly number[], maxSeq: number): Promise<void> {
    const c = (await this.getCursor(convId)) ?? 0;
    if (!(maxSeq > c && maxSeq > 0)) return;
    const inRange = new Set(seqs.filter((s) => Number.isInteger(s) && s > c && s <= maxSeq));
    if (inRange.size >= maxSeq - c) await this.noteCursor(convId, maxSeq);
  }

  async advanceCursorFromPage(convId: string, minSeq: number, maxSeq: number): Promise<void> {
    const c = await this.getCursor(convId);
    if (maxSeq > 0 && (c === null || (maxSeq > c && minSeq <= c + 1))) await this.noteCursor(convId, maxSeq);
  }

  async seedCursorIfMissing(convId: string, lastSeq: number): Promise<boolean> {
    if (!(lastSeq > 0)) return false;
    const c = await this.getCursor(convId);
    if (c !== null && c > 0) return false;
    await this.storage.setSyncCursor(convCursorKey(convId), lastSeq);
    return true;
  }

  async seedOrderFromCursor(
    order: Seedable & { getLastDeliveredSeq(convId: string): number | null },
    convId: string,
  ): Promise<void> {
    const c = await this.getCursor(convId);
    if (c === null || c <= 0) return;
    const pos = order.getLastDeliveredSeq(convId);
    if (pos === null || c > pos) order.seedLastSeq(convId, c);
  }
}
