import 'fake-indexeddb/auto';
import { openDB } from 'idb';
import { beforeAll, describe, expect, it } from 'vitest';
import { setLogSink } from '../log';
import type { QueueEntry } from '../messageQueue';
import { WebStorageAdapter } from './webStorage';

beforeAll(() => setLogSink(() => undefined));

let n = 0;
const entry = (id: string, status: QueueEntry['status'], createdAt: number): QueueEntry => ({
  id,
  clientMessageId: `c-${id}`,
  conversationId: 'conv',
  type: 'text',
  body: id,
  status,
  retryCount: 0,
  maxRetries: 3,
  createdAt,
  lastAttemptAt: null,
});

describe('WebStorageAdapter', () => {
  it('creates the database at version 10 with both stores, key paths and indexes', async () => {
    const name = `vsc-schema-${++n}`;
    const a = new WebStorageAdapter(name);
    await a.getSyncCursor('x');
    a.close();
    const db = await openDB(name);
    expect(db.version).toBe(10);
    expect([...db.objectStoreNames].sort()).toEqual(['messages', 'syncCursors']);
    const tx = db.transaction(['messages', 'syncCursors']);
    const messages = tx.objectStore('messages');
    expect(messages.keyPath).toBe('id');
    expect(messages.autoIncrement).toBe(false);
    expect([...messages.indexNames].sort()).toEqual([
      'clientMessageId',
      'conversationId',
      'createdAt',
      'status',
    ]);
    for (const i of messages.indexNames)
      expect(messages.index(i)).toMatchObject({ unique: false, multiEntry: false, keyPath: i });
    expect(tx.objectStore('syncCursors').keyPath).toBe('key');
    db.close();
    expect(new WebStorageAdapter().dbName).toBe('velmora-socket-core');
  });

  it('lists pending, sending and failed entries oldest first; updates only the given fields', async () => {
    const a = new WebStorageAdapter(`vsc-q-${++n}`);
    await a.addMessage(entry('c', 'failed', 30));
    await a.addMessage(entry('a', 'pending', 10));
    await a.addMessage(entry('b', 'sending', 20));
    await a.addMessage(entry('d', 'sent', 5));
    await expect(a.addMessage(entry('a', 'pending', 1))).rejects.toBeTruthy();
    expect((await a.getQueuedMessages()).map((e) => e.id)).toEqual(['a', 'b', 'c']);
    await a.updateMessage('a', { status: 'failed', error: 'x' });
    await a.updateMessage('missing', { status: 'failed' });
    const [first] = await a.getQueuedMessages();
    expect(first).toMatchObject({ id: 'a', status: 'failed', error: 'x', body: 'a', createdAt: 10 });
    expect(await a.getMessageCountByStatus()).toEqual({ failed: 2, sending: 1, sent: 1 });
    await a.removeMessage('b');
    expect((await a.getQueuedMessages()).map((e) => e.id)).toEqual(['a', 'c']);
    a.close();
  });

  it('keeps cursors and clears both stores', async () => {
    const a = new WebStorageAdapter(`vsc-c-${++n}`);
    expect(await a.getSyncCursor('sync:conv:1')).toBeNull();
    await a.setSyncCursor('sync:conv:1', 4);
    await a.setSyncCursor('sync:conv:1', 9);
    expect(await a.getSyncCursor('sync:conv:1')).toBe(9);
    await a.addMessage(entry('a', 'pending', 1));
    await a.clearAll();
    expect(await a.getSyncCursor('sync:conv:1')).toBeNull();
    expect(await a.getQueuedMessages()).toEqual([]);
    a.close();
  });
});
