// Catch-up of conversations from the REST interface after a reconnect, a gap or a server hint.
import { createLogger } from './log';
import type { MessageOrderManager, OrderedMessage } from './orderManager';
import { defaultRuntime, sleep, withTimeout, type Runtime } from './runtime';
import type { SyncCursorStore } from './syncCursors';

export interface MessagePage<M> {
  items: M[];
  hasMore: boolean;
}

export interface DeltaSyncApi<M> {
  fetchMessagesAfterSeq(convId: string, afterSeq: number, limit: number): Promise<MessagePage<M>>;
}

export interface DeltaSyncSettings {
  batchSize: number;
  concurrency: number;
  maxRetries: number;
  retryDelay: number;
  timeout: number;
}

export const DEFAULT_DELTA_SETTINGS: DeltaSyncSettings = {
  batchSize: 100,
  concurrency: 3,
  maxRetries: 3,
  retryDelay: 1000,
  timeout: 30000,
};

export interface DeltaSyncCallbacks<M> {
  onSyncStart?: (convId: string) => void;
  onMessagesReceived?: (convId: string, items: M[]) => void;
  onSyncComplete?: (convId: string, count: number) => void;
  onSyncError?: (convId: string, error: Error) => void;
  onAllSyncsComplete?: (results: Map<string, SyncResult>) => void;
}

export interface SyncResult {
  success: boolean;
  messageCount: number;
}

export interface DeltaSyncOptions<M extends OrderedMessage> extends DeltaSyncCallbacks<M> {
  cursors: SyncCursorStore;
  orderManager: MessageOrderManager<M>;
  api: DeltaSyncApi<M>;
  getActiveConversationIds?: () => string[];
  settings?: Partial<DeltaSyncSettings>;
  runtime?: Runtime;
}

const log = createLogger('DeltaSync');

export class DeltaSync<M extends OrderedMessage = OrderedMessage> {
  private readonly settings: DeltaSyncSettings;
  private readonly rt: Runtime;
  private syncAllInProgress = false;
  private readonly pendingConversations = new Set<string>();
  private readonly rerunRequested = new Set<string>();
  private syncEpoch = 0;

  constructor(private readonly opts: DeltaSyncOptions<M>) {
    this.settings = { ...DEFAULT_DELTA_SETTINGS, ...opts.settings };
    this.rt = opts.runtime ?? defaultRuntime;
  }

  handleSyncHint(hint: { reason?: string; convId?: string } | null | undefined): Promise<unknown> {
    if (hint && typeof hint.convId === 'string' && hint.convId !== '')
      return this.syncConversation(hint.convId);
    return this.syncAllConversations();
  }

  async syncConversation(convId: string): Promise<number> {
    if (this.pendingConversations.has(convId)) {
      this.rerunRequested.add(convId);
      return 0;
    }
    this.pendingConversations.add(convId);
    const { orderManager: order, cursors } = this.opts;
    const epoch = this.syncEpoch;
    try {
      this.opts.onSyncStart?.(convId);
      order.startSync(convId);
      try {
        const cursor = (await cursors.getCursor(convId)) ?? 0;
        const delivered = order.isSeeded(convId) ? (order.getLastDeliveredSeq(convId) ?? 0) : 0;
        let position = Math.max(cursor, delivered);
        const collected: M[] = [];
        while (epoch === this.syncEpoch) {
          const page = await this.fetchPage(convId, position, epoch);
          if (page.items.length > 0) {
            collected.push(...page.items);
            this.opts.onMessagesReceived?.(convId, page.items);
            for (const m of page.items) if (m.seq > position) position = m.seq;
          }
          if (!page.hasMore || page.items.length === 0) break;
        }
        if (epoch !== this.syncEpoch) {
          order.cancelSync(convId);
          return 0;
        }
        order.completeSync(convId, collected);
        if (collected.length > 0) await cursors.noteCursor(convId, position);
        this.opts.onSyncComplete?.(convId, collected.length);
        return collected.length;
      } catch (err) {
        order.cancelSync(convId);
        if (err instanceof SyncAbortedError || epoch !== this.syncEpoch) return 0;
        const error = err instanceof Error ? err : new Error(String(err));
        log.warn(`Sync of ${convId} failed: ${error.message}`);
        this.opts.onSyncError?.(convId, error);
        return 0;
      }
    } finally {
      this.pendingConversations.delete(convId);
      if (this.rerunRequested.delete(convId)) {
        this.syncConversation(convId).catch((e: unknown) =>
          log.error(`Follow-up sync of ${convId} failed`, e),
        );
      }
    }
  }

  async syncAllConversations(): Promise<Map<string, SyncResult>> {
    const results = new Map<string, SyncResult>();
    if (this.syncAllInProgress) {
      log.info('Sync of all conversations already running');
      return results;
    }
    if (!this.opts.getActiveConversationIds) {
      log.warn('No source of conversation ids');
      return results;
    }
    this.syncAllInProgress = true;
    try {
      const ids = [...this.opts.getActiveConversationIds()];
      const epoch = this.syncEpoch;
      let next = 0;
      const worker = async (): Promise<void> => {
        while (next < ids.length && epoch === this.syncEpoch) {
          const id = ids[next++];
          try {
            const count = await this.syncConversation(id);
            results.set(id, { success: true, messageCount: count });
          } catch {
            results.set(id, { success: false, messageCount: 0 });
          }
        }
      };
      const n = Math.max(1, Math.min(this.settings.concurrency, ids.length));
      await Promise.all(Array.from({ length: n }, worker));
      let total = 0;
      for (const r of results.values()) total += r.messageCount;
      log.info(`Synced ${results.size} conversation(s), ${total} message(s)`);
      this.opts.onAllSyncsComplete?.(results);
      return results;
    } finally {
      this.syncAllInProgress = false;
    }
  }

  cancel(): void {
    this.syncEpoch++;
  }

  isSyncing(): boolean {
    return this.syncAllInProgress || this.pendingConversations.size > 0;
  }

  getPendingCount(): number {
    return this.pendingConversations.size;
  }

  private async fetchPage(convId: string, afterSeq: number, epoch: number): Promise<MessagePage<M>> {
    const { maxRetries, retryDelay, timeout, batchSize } = this.settings;
    let lastError: Error | null = null;
    for (let attempt = 0; attempt <= maxRetries; attempt++) {
      if (epoch !== this.syncEpoch) throw new SyncAbortedError();
      try {
        return await withTimeout(
          this.rt,
          this.opts.api.fetchMessagesAfterSeq(convId, afterSeq, batchSize),
          timeout,
          () => new Error('Sync timeout'),
        );
      } catch (err) {
        lastError = err instanceof Error ? err : new Error(String(err));
        if (lastError instanceof SyncAbortedError) throw lastError;
        if (attempt < maxRetries) await sleep(this.rt, retryDelay * 2 ** attempt);
      }
    }
    throw lastError ?? new Error('Sync failed');
  }
}

class SyncAbortedError extends Error {
  constructor() {
    super('Sync aborted');
    this.name = 'SyncAbortedError';
  }
}
