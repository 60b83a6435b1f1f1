// IndexedDB storage of the socket core: the outgoing queue and the sync cursors.
import { openDB, type DBSchema, type IDBPDatabase } from 'idb';
import { createLogger } from '../log';
import type { QueueEntry } from '../messageQueue';
import type { StorageAdapter } from './types';

export const DEFAULT_DB_NAME = 'velmora-socket-core';
// Schema 1 of the wrapper, which it records as IndexedDB version 10; earlier databases open as is.
export const DB_VERSION = 10;

interface SocketCoreDB extends DBSchema {
  messages: {
    key: string;
    value: QueueEntry;
    indexes: { clientMessageId: string; conversationId: string; status: string; createdAt: number };
  };
  syncCursors: { key: string; value: { key: string; seq: number } };
}

const QUEUED_STATUSES = ['pending', 'sending', 'failed'] as const;
const log = createLogger('WebStorageAdapter');

export class WebStorageAdapter implements StorageAdapter {
  private dbPromise: Promise<IDBPDatabase<SocketCoreDB>> | null = null;

  constructor(readonly dbName: string = DEFAULT_DB_NAME) {}

  private db(): Promise<IDBPDatabase<SocketCoreDB>> {
    if (!this.dbPromise) {
      this.dbPromise = openDB<SocketCoreDB>(this.dbName, DB_VERSION, {
        upgrade(db) {
          if (!db.objectStoreNames.contains('messages')) {
            const store = db.createObjectStore('messages', { keyPath: 'id' });
            store.createIndex('clientMessageId', 'clientMessageId', { unique: false });
            store.createIndex('conversationId', 'conversationId', { unique: false });
            store.createIndex('status', 'status', { unique: false });
            store.createIndex('createdAt', 'createdAt', { unique: false });
          }
          if (!db.objectStoreNames.contains('syncCursors'))
            db.createObjectStore('syncCursors', { keyPath: 'key' });
        },
      });
      // A failed open is retried on the next call instead of being cached.
      this.dbPromise.catch(() => {
        this.dbPromise = null;
      });
    }
    return this.dbPromise;
  }

  async getQueuedMessages(): Promise<QueueEntry[]> {
    try {
      const db = await this.db();
      const tx = db.transaction('messages', 'readonly');
      const index = tx.store.index('status');
      const lists = await Promise.all(QUEUED_STATUSES.map((s) => index.getAll(s)));
      await tx.done;
      return lists.flat().sort((a, b) => a.createdAt - b.createdAt);
    } catch (err) {
      log.error('Could not read the queue', err);
      return [];
    }
  }

  async addMessage(entry: QueueEntry): Promise<void> {
    const db = await this.db();
    await db.add('messages', entry);
  }

  async updateMessage(id: string, changes: Partial<QueueEntry>): Promise<void> {
    const db = await this.db();
    const tx = db.transaction('messages', 'readwrite');
    const current = await tx.store.get(id);
    if (current) await tx.store.put({ ...current, ...changes, id });
    await tx.done;
  }

  async removeMessage(id: string): Promise<void> {
    const db = await this.db();
    await db.delete('messages', id);
  }

  async clearQueue(): Promise<void> {
    const db = await this.db();
    await db.clear('messages');
  }

  async getSyncCursor(key: string): Promise<number | null> {
    try {
      const db = await this.db();
      const rec = await db.get('syncCursors', key);
      return rec && typeof rec.seq === 'number' ? rec.seq : null;
    } catch (err) {
      log.error('Could not read a cursor', err);
      return null;
    }
  }

  async setSyncCursor(key: string, seq: number): Promise<void> {
    const db = await this.db();
    await db.put('syncCursors', { key, seq });
  }

  async clearAll(): Promise<void> {
    const db = await this.db();
    const tx = db.transaction(['messages', 'syncCursors'], 'readwrite');
    await Promise.all([tx.objectStore('messages').clear(), tx.objectStore('syncCursors').clear()]);
    await tx.done;
  }

  async getMessageCountByStatus(): Promise<Record<string, number>> {
    try {
      const db = await this.db();
      const all = await db.getAll('messages');
      const counts: Record<string, number> = {};
      for (const e of all) counts[e.status] = (counts[e.status] ?? 0) + 1;
      return counts;
    } catch (err) {
      log.error('Could not count the queue', err);
      return {};
    }
  }

  close(): void {
    const p = this.dbPromise;
    this.dbPromise = null;
    p?.then((db) => db.close()).catch(() => undefined);
  }
}
