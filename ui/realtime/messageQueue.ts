// Persistent outbox of chat messages: stored first, sent in creation order, matched with the
// server's acknowledgement, retried with back-off, slowed down on rate limits.
import { createLogger } from './log';
import { defaultRuntime, type Runtime, type TimerHandle } from './runtime';

export type QueueStatus = 'pending' | 'sending' | 'sent' | 'duplicate' | 'failed';

export interface Mention {
  userId: string;
  offset: number;
  length: number;
}

export interface QueueEntry {
  id: string;
  clientMessageId: string;
  conversationId: string;
  type: string;
  body: string;
  replyTo?: string;
  fileRef?: string;
  forwardOf?: string;
  mentions?: Mention[];
  status: QueueStatus;
  retryCount: number;
  maxRetries: number;
  createdAt: number;
  lastAttemptAt: number | null;
  error?: string;
  serverMessageId?: string;
  serverSeq?: number;
}

export interface EnqueueInput {
  conversationId: string;
  clientMessageId?: string;
  type?: string;
  body?: string;
  replyTo?: string;
  fileRef?: string;
  forwardOf?: string;
  mentions?: Mention[];
}

export interface AckRecord {
  clientMessageId: string;
  serverMessageId?: string;
  serverSeq?: number;
  status: 'delivered' | 'duplicate' | 'error' | string;
  timestamp?: number | string;
  error?: string;
}

export type SendFunction = (entry: QueueEntry) => Promise<{ ackReceived: boolean }>;

export interface QueueStorage {
  getQueuedMessages(): Promise<QueueEntry[]>;
  addMessage(entry: QueueEntry): Promise<void>;
  updateMessage(id: string, changes: Partial<QueueEntry>): Promise<void>;
  removeMessage(id: string): Promise<void>;
  clearQueue(): Promise<void>;
}

export interface QueueSettings {
  maxRetries: number;
  retryDelay: number;
  retryDelayMax: number;
  messageTimeout: number;
  cleanupInterval: number;
  maxMessageAge: number;
  sendWatchdogTimeout: number;
  rateLimitMaxRetries: number;
  rateLimitBackoffMax: number;
  maxQueueSizePerConversation: number;
  maxTotalQueueSize: number;
  enableLRUEviction: boolean;
}

export const DEFAULT_QUEUE_SETTINGS: QueueSettings = {
  maxRetries: 3,
  retryDelay: 1000,
  retryDelayMax: 30000,
  messageTimeout: 30000,
  cleanupInterval: 60000,
  maxMessageAge: 604800000,
  sendWatchdogTimeout: 45000,
  rateLimitMaxRetries: 8,
  rateLimitBackoffMax: 60000,
  maxQueueSizePerConversation: 50,
  maxTotalQueueSize: 500,
  enableLRUEviction: true,
};

export const SEND_ERRORS = {
  notConnected: 'Socket not connected',
  ackTimeout: 'ACK_TIMEOUT',
  watchdog: 'SEND_WATCHDOG_TIMEOUT',
  sessionExpired: 'Session expired',
  rateLimited: 'RATE_LIMITED',
  permanentPrefix: 'PERMANENT:',
  unknown: 'Unknown error',
} as const;

const SUPPORTED_TYPES = new Set(['text', 'file']);
const log = createLogger('MessageQueue');

const byCreatedAt = (a: QueueEntry, b: QueueEntry): number => a.createdAt - b.createdAt;
const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export class MessageQueue {
  private readonly settings: QueueSettings;
  private readonly queue = new Map<string, QueueEntry>();
  private readonly ackTimers = new Map<string, TimerHandle>();
  private readonly retryTimers = new Map<string, TimerHandle>();
  private readonly processingAcks = new Set<string>();
  private readonly inFlightSends = new Set<string>();
  private cleanupTimer: TimerHandle | null = null;
  private isProcessing = false;
  private passRequested = false;
  private isPaused = true;
  private sendFn: SendFunction | null = null;
  private sentCb: ((e: QueueEntry) => void) | null = null;
  private failedCb: ((e: QueueEntry) => void) | null = null;
  private ackCb: ((a: AckRecord) => void) | null = null;

  constructor(
    private readonly storage: QueueStorage,
    settings: Partial<QueueSettings> = {},
    private readonly rt: Runtime = defaultRuntime,
  ) {
    this.settings = { ...DEFAULT_QUEUE_SETTINGS, ...settings };
  }

  async initialize(): Promise<void> {
    let stored: QueueEntry[] = [];
    try {
      stored = await this.storage.getQueuedMessages();
    } catch (err) {
      log.error('Could not read stored entries', err);
    }
    for (const entry of [...stored].sort(byCreatedAt)) {
      if (entry.status === 'sending') entry.status = 'pending';
      if (entry.status === 'pending' && !SUPPORTED_TYPES.has(entry.type)) {
        entry.status = 'failed';
        entry.error = `Unsupported message type: ${entry.type}`;
        this.persist(entry.id, { status: 'failed', error: entry.error });
        this.queue.set(entry.id, entry);
        this.failedCb?.(entry);
        continue;
      }
      this.queue.set(entry.id, entry);
    }
    this.startCleanup();
  }

  setSendFunction(fn: SendFunction): void {
    this.sendFn = fn;
  }

  onSent(cb: (e: QueueEntry) => void): void {
    this.sentCb = cb;
  }

  onFailed(cb: (e: QueueEntry) => void): void {
    this.failedCb = cb;
  }

  onAckReceived(cb: (a: AckRecord) => void): void {
    this.ackCb = cb;
  }

  async enqueue(input: EnqueueInput): Promise<QueueEntry> {
    if (!input || typeof input.conversationId !== 'string' || input.conversationId === '') {
      throw new Error('conversationId is required');
    }
    const s = this.settings;
    const convPending = this.entries().filter(
      (e) => e.status === 'pending' && e.conversationId === input.conversationId,
    );
    if (convPending.length >= s.maxQueueSizePerConversation) {
      if (!s.enableLRUEviction)
        throw new Error(`Message queue full for conversation ${input.conversationId}`);
      this.evict(convPending.sort(byCreatedAt)[0], 'Per-conversation queue limit exceeded');
    }
    const active = this.entries().filter((e) => e.status === 'pending' || e.status === 'sending');
    if (active.length >= s.maxTotalQueueSize) {
      const oldest = active.filter((e) => e.status === 'pending').sort(byCreatedAt)[0];
      if (!s.enableLRUEviction || !oldest) throw new Error('Message queue is full');
      this.evict(oldest, 'Global queue limit exceeded');
    }
    const entry: QueueEntry = {
      id: this.rt.newId(),
      clientMessageId: input.clientMessageId || this.rt.newId(),
      conversationId: input.conversationId,
      type: input.type || 'text',
      body: input.body ?? '',
      status: 'pending',
      retryCount: 0,
      maxRetries: s.maxRetries,
      createdAt: this.rt.now(),
      lastAttemptAt: null,
    };
    if (input.replyTo !== undefined) entry.replyTo = input.replyTo;
    if (input.fileRef !== undefined) entry.fileRef = input.fileRef;
    if (input.forwardOf !== undefined) entry.forwardOf = input.forwardOf;
    if (input.mentions !== undefined) entry.mentions = input.mentions;
    this.queue.set(entry.id, entry);
    try {
      await this.storage.addMessage({ ...entry });
    } finally {
      if (!this.isPaused) void this.processQueue();
    }
    return entry;
  }

  pause(): void {
    this.isPaused = true;
    for (const t of this.ackTimers.values()) this.rt.clearTimeout(t);
    this.ackTimers.clear();
    for (const t of this.retryTimers.values()) this.rt.clearTimeout(t);
    this.retryTimers.clear();
    for (const e of this.queue.values()) {
      if (e.status === 'sending') {
        e.status = 'pending';
        this.persist(e.id, { status: 'pending' });
      }
    }
  }

  resume(): void {
    if (!this.isPaused) return;
    this.isPaused = false;
    void this.processQueue();
  }

  isQueuePaused(): boolean {
    return this.isPaused;
  }

  async processQueue(): Promise<void> {
    if (this.isPaused || !this.sendFn) return;
    if (this.isProcessing) {
      this.passRequested = true;
      return;
    }
    this.isProcessing = true;
    try {
      const pending = this.entries()
        .filter((e) => e.status === 'pending')
        .sort(byCreatedAt);
      for (const entry of pending) {
        if (this.isPaused) break;
        await this.sendEntry(entry.id);
      }
    } finally {
      this.isProcessing = false;
    }
    if (this.passRequested) {
      this.passRequested = false;
      if (!this.isPaused) void this.processQueue();
    }
  }

  handleAck(ack: AckRecord): void {
    const cid = ack.clientMessageId;
    if (this.processingAcks.has(cid)) return;
    this.processingAcks.add(cid);
    try {
      const entry = this.findAckTarget(cid);
      if (!entry) {
        log.debug(`Ack for unknown client id ${cid} (duplicate or late)`);
        return;
      }
      if (entry.status === 'sent' || entry.status === 'duplicate') return;
      this.clearAckTimer(entry.id);
      if (ack.status === 'delivered' || ack.status === 'duplicate') {
        entry.status = ack.status === 'duplicate' ? 'duplicate' : 'sent';
        entry.serverMessageId = ack.serverMessageId;
        entry.serverSeq = ack.serverSeq;
        this.clearRetryTimer(entry.id);
        this.queue.delete(entry.id);
        this.storage
          .removeMessage(entry.id)
          .catch((err: unknown) => log.error('Could not delete sent entry', err));
        this.sentCb?.(entry);
      } else if (ack.status === 'error') {
        entry.error = ack.error;
        this.retryOrFail(entry, ack.error ?? SEND_ERRORS.unknown);
      }
      this.ackCb?.(ack);
    } finally {
      this.processingAcks.delete(cid);
    }
  }

  getPendingCount(): number {
    return this.entries().filter((e) => e.status === 'pending' || e.status === 'sending').length;
  }

  getInFlightCount(): number {
    return this.inFlightSends.size;
  }

  getPendingAckCount(): number {
    return this.ackTimers.size;
  }

  getRetryTimerCount(): number {
    return this.retryTimers.size;
  }

  getMessages(): QueueEntry[] {
    return this.entries().map((e) => ({ ...e }));
  }

  hasPendingMessage(clientMessageId: string): boolean {
    return this.entries().some(
      (e) => e.clientMessageId === clientMessageId && (e.status === 'pending' || e.status === 'sending'),
    );
  }

  async clear(): Promise<void> {
    this.cancelTimers();
    this.queue.clear();
    this.inFlightSends.clear();
    await this.storage.clearQueue();
  }

  destroy(): void {
    this.cancelTimers();
    if (this.cleanupTimer !== null) {
      this.rt.clearInterval(this.cleanupTimer);
      this.cleanupTimer = null;
    }
    this.isPaused = true;
    this.sendFn = null;
  }

  /** Runs the age check once (also run every cleanupInterval). */
  runAgeCheck(): void {
    const limit = this.rt.now() - this.settings.maxMessageAge;
    for (const e of this.entries()) {
      if (e.status === 'pending' && e.createdAt < limit) {
        this.clearRetryTimer(e.id);
        this.markFailed(e, 'Message expired (exceeded max age in the outbox)');
      }
    }
  }

  private entries(): QueueEntry[] {
    return [...this.queue.values()];
  }

  // The entry in flight wins: after a user retry the first entry with this client id is the old
  // failed one, and matching it would leave the retry "sending" forever.
  private findAckTarget(cid: string): QueueEntry | undefined {
    let pending: QueueEntry | undefined;
    let any: QueueEntry | undefined;
    for (const e of this.queue.values()) {
      if (e.clientMessageId !== cid) continue;
      if (e.status === 'sending' || this.inFlightSends.has(e.id) || this.ackTimers.has(e.id)) return e;
      if (e.status === 'pending' && !pending) pending = e;
      if (!any) any = e;
    }
    return pending ?? any;
  }

  private async sendEntry(id: string): Promise<void> {
    const entry = this.queue.get(id);
    if (!entry || entry.status !== 'pending') {
      log.debug(`Skipping ${id}: no longer pending`);
      return;
    }
    const send = this.sendFn;
    if (!send) return;
    entry.status = 'sending';
    entry.lastAttemptAt = this.rt.now();
    entry.retryCount += 1;
    this.persist(id, { status: 'sending', lastAttemptAt: entry.lastAttemptAt, retryCount: entry.retryCount });
    this.inFlightSends.add(id);
    let watchdog: TimerHandle | null = null;
    try {
      const call = send(entry);
      const wd = this.settings.sendWatchdogTimeout;
      const result =
        wd > 0
          ? await Promise.race([
              call,
              new Promise<never>((_, reject) => {
                watchdog = this.rt.setTimeout(() => reject(new Error(SEND_ERRORS.watchdog)), wd);
              }),
            ])
          : await call;
      if (!result.ackReceived && this.queue.get(id) === entry && entry.status === 'sending')
        this.armAckTimer(entry);
    } catch (err) {
      this.handleSendFailure(entry, errorText(err));
    } finally {
      if (watchdog !== null) this.rt.clearTimeout(watchdog);
      this.inFlightSends.delete(id);
    }
  }

  private handleSendFailure(entry: QueueEntry, error: string): void {
    if (this.queue.get(entry.id) !== entry || entry.status === 'sent' || entry.status === 'duplicate') return;
    if (entry.status === 'failed') return;
    if (error === SEND_ERRORS.sessionExpired) {
      entry.status = 'pending';
      entry.retryCount = Math.max(0, entry.retryCount - 1);
      this.persist(entry.id, { status: 'pending', retryCount: entry.retryCount });
      return;
    }
    if (error === SEND_ERRORS.rateLimited) {
      entry.status = 'pending';
      entry.error = 'Rate limited';
      if (entry.retryCount < this.settings.rateLimitMaxRetries) {
        this.persist(entry.id, { status: 'pending', error: entry.error });
        const delay = Math.min(
          this.settings.retryDelay * 5 * 2 ** Math.max(0, entry.retryCount - 1),
          this.settings.rateLimitBackoffMax,
        );
        this.scheduleRetry(entry, delay);
      } else {
        this.markFailed(entry, 'Rate limited (retry budget exhausted)');
      }
      return;
    }
    if (error === SEND_ERRORS.ackTimeout || error === SEND_ERRORS.watchdog) {
      entry.status = 'pending';
      if (this.isPaused) {
        this.persist(entry.id, { status: 'pending' });
        return;
      }
      this.retryOrFail(entry, error === SEND_ERRORS.ackTimeout ? 'ACK timeout' : 'Send watchdog timeout');
      return;
    }
    if (error.startsWith(SEND_ERRORS.permanentPrefix)) {
      this.markFailed(entry, error.slice(SEND_ERRORS.permanentPrefix.length));
      return;
    }
    this.retryOrFail(entry, error);
  }

  private retryOrFail(entry: QueueEntry, reason: string, failReason: string = reason): void {
    entry.error = reason;
    if (entry.retryCount < entry.maxRetries) {
      entry.status = 'pending';
      this.persist(entry.id, { status: 'pending', error: reason });
      this.scheduleRetry(entry, this.backoff(entry.retryCount));
    } else {
      this.markFailed(entry, failReason);
    }
  }

  private backoff(retryCount: number): number {
    const base = this.settings.retryDelay * 2 ** Math.max(0, retryCount - 1);
    return Math.min(base + this.rt.random() * 0.3 * base, this.settings.retryDelayMax);
  }

  private scheduleRetry(entry: QueueEntry, delay: number): void {
    this.clearRetryTimer(entry.id);
    const id = entry.id;
    this.retryTimers.set(
      id,
      this.rt.setTimeout(() => {
        this.retryTimers.delete(id);
        if (!this.queue.has(id)) {
          log.debug(`Retry of ${id} skipped: left the queue`);
          return;
        }
        if (!this.isPaused) void this.sendEntry(id);
      }, delay),
    );
  }

  private armAckTimer(entry: QueueEntry): void {
    this.clearAckTimer(entry.id);
    const id = entry.id;
    this.ackTimers.set(
      id,
      this.rt.setTimeout(() => {
        this.ackTimers.delete(id);
        const e = this.queue.get(id);
        if (!e || e.status === 'failed') return;
        this.retryOrFail(e, 'ACK timeout', 'Max retries exceeded');
      }, this.settings.messageTimeout),
    );
  }

  private evict(entry: QueueEntry, reason: string): void {
    this.clearRetryTimer(entry.id);
    entry.status = 'failed';
    entry.error = reason;
    this.persist(entry.id, { status: 'failed', error: reason });
    this.queue.delete(entry.id);
    this.failedCb?.(entry);
  }

  private markFailed(entry: QueueEntry, reason: string): void {
    entry.status = 'failed';
    entry.error = reason;
    this.persist(entry.id, { status: 'failed', error: reason });
    log.warn(`Entry ${entry.id} failed: ${reason}`);
    this.failedCb?.(entry);
  }

  private persist(id: string, changes: Partial<QueueEntry>): void {
    this.storage.updateMessage(id, changes).catch((err: unknown) => log.error(`Could not store ${id}`, err));
  }

  private startCleanup(): void {
    if (this.cleanupTimer !== null) this.rt.clearInterval(this.cleanupTimer);
    this.cleanupTimer = this.rt.setInterval(() => this.runAgeCheck(), this.settings.cleanupInterval);
  }

  private clearAckTimer(id: string): void {
    const t = this.ackTimers.get(id);
    if (t !== undefined) {
      this.rt.clearTimeout(t);
      this.ackTimers.delete(id);
    }
  }

  private clearRetryTimer(id: string): void {
    const t = this.retryTimers.get(id);
    if (t !== undefined) {
      this.rt.clearTimeout(t);
      this.retryTimers.delete(id);
    }
  }

  private cancelTimers(): void {
    for (const t of this.ackTimers.values()) this.rt.clearTimeout(t);
    for (const t of this.retryTimers.values()) this.rt.clearTimeout(t);
    this.ackTimers.clear();
    this.retryTimers.clear();
  }
}
