// In-memory storage adapter for unit tests, with switchable write failures.
import type { StorageAdapter } from '../adapters/types';
import type { QueueEntry } from '../messageQueue';

export class MemoryStorage implements StorageAdapter {
  readonly messages = new Map<string, QueueEntry>();
  readonly cursors = new Map<string, number>();
  failWrites = false;

  private check(): void {
    if (this.failWrites) throw new Error('storage write failed');
  }

  async getQueuedMessages(): Promise<QueueEntry[]> {
    return [...this.messages.values()]
      .filter((e) => e.status === 'pending' || e.status === 'sending' || e.status === 'failed')
      .map((e) => ({ ...e }))
      .sort((a, b) => a.createdAt - b.createdAt);
  }
  async addMessage(entry: QueueEntry): Promise<void> {
    this.check();
    if (this.messages.has(entry.id)) throw new Error('exists');
    this.messages.set(entry.id, { ...entry });
  }
  async updateMessage(id: string, changes: Partial<QueueEntry>): Promise<void> {
    this.check();
    const e = this.messages.get(id);
    if (e) this.messages.set(id, { ...e, ...changes });
  }
  async removeMessage(id: string): Promise<void> {
    this.check();
    this.messages.delete(id);
  }
  async clearQueue(): Promise<void> {
    this.messages.clear();
  }
  async getSyncCursor(key: string): Promise<number | null> {
    return this.cursors.get(key) ?? null;
  }
  async setSyncCursor(key: string, seq: number): Promise<void> {
    this.cursors.set(key, seq);
  }
  async clearAll(): Promise<void> {
    this.messages.clear();
    this.cursors.clear();
  }
  async getMessageCountByStatus(): Promise<Record<string, number>> {
    const out: Record<string, number> = {};
    for (const e of this.messages.values()) out[e.status] = (out[e.status] ?? 0) + 1;
    return out;
  }
  close(): void {}
}
