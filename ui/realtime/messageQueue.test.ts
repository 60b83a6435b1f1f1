import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogSink } from './log';
import { MessageQueue, type QueueEntry, type SendFunction } from './messageQueue';
import { MemoryStorage } from './testing/memoryStorage';
import { runtimeWithRandom } from './testing/runtime';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

// Each call of the send function waits for the test to settle it.
function scriptedSend() {
  const calls: {
    entry: QueueEntry;
    at: number;
    resolve: (v: { ackReceived: boolean }) => void;
    reject: (e: Error) => void;
  }[] = [];
  const send: SendFunction = (entry) =>
    new Promise((resolve, reject) => calls.push({ entry: { ...entry }, at: Date.now(), resolve, reject }));
  return { send, calls };
}

async function makeQueue(settings = {}, storage = new MemoryStorage()) {
  const q = new MessageQueue(storage, settings, runtimeWithRandom([0]));
  const failed: QueueEntry[] = [];
  const sent: QueueEntry[] = [];
  q.onFailed((e) => failed.push({ ...e }));
  q.onSent((e) => sent.push({ ...e }));
  await q.initialize();
  return { q, storage, failed, sent };
}

const ackFor = (e: QueueEntry, seq = 1, status = 'delivered') => ({
  clientMessageId: e.clientMessageId,
  serverMessageId: `srv-${seq}`,
  serverSeq: seq,
  status,
});

describe('MessageQueue sending', () => {
  it('three acknowledgement time-outs fail the entry; retries come 1 s and 2 s after the failures', async () => {
    const { q, failed } = await makeQueue();
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    const e = await q.enqueue({ conversationId: 'c1', body: 'x' });
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(0);
      calls[i].reject(new Error('ACK_TIMEOUT'));
      await vi.advanceTimersByTimeAsync(i === 0 ? 1000 : 2000);
    }
    expect(calls.map((c) => c.at - calls[0].at)).toEqual([0, 1000, 3000]);
    expect(failed).toHaveLength(1);
    expect(failed[0]).toMatchObject({ id: e.id, status: 'failed', retryCount: 3, error: 'ACK timeout' });
  });

  it('RATE_LIMITED retries after 5, 10, 20, 40, 60, 60, 60 s and fails only after the eighth attempt', async () => {
    const { q, failed } = await makeQueue();
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    await q.enqueue({ conversationId: 'c1', body: 'x' });
    const gaps: number[] = [];
    for (let i = 0; i < 8; i++) {
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toHaveLength(i + 1);
      expect(failed).toHaveLength(0);
      if (i > 0) gaps.push(calls[i].at - calls[i - 1].at);
      calls[i].reject(new Error('RATE_LIMITED'));
      await vi.advanceTimersByTimeAsync(i < 7 ? Math.min(5000 * 2 ** i, 60000) : 0);
    }
    expect(gaps).toEqual([5000, 10000, 20000, 40000, 60000, 60000, 60000]);
    expect(failed[0]).toMatchObject({ retryCount: 8, error: 'Rate limited (retry budget exhausted)' });
  });

  it.each([
    ['a permanent refusal fails at once with its code', 'PERMANENT:FORBIDDEN', 'failed', 'FORBIDDEN', 1],
    [
      'session expiry keeps the entry pending without using its budget',
      'Session expired',
      'pending',
      undefined,
      0,
    ],
  ])('%s', async (_, error, status, reason, retryCount) => {
    const { q, failed } = await makeQueue();
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    await q.enqueue({ conversationId: 'c1', body: 'x' });
    await vi.advanceTimersByTimeAsync(0);
    calls[0].reject(new Error(error));
    await vi.advanceTimersByTimeAsync(60000);
    const [entry] = q.getMessages();
    expect(entry).toMatchObject({ status, retryCount });
    if (reason) expect(failed[0].error).toBe(reason);
    expect(calls).toHaveLength(1);
  });

  it('a send that never settles is cut by the watchdog and retried', async () => {
    const { q } = await makeQueue();
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    await q.enqueue({ conversationId: 'c1', body: 'x' });
    await vi.advanceTimersByTimeAsync(45000);
    expect(q.getMessages()[0]).toMatchObject({ status: 'pending', error: 'Send watchdog timeout' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
  });

  it('an answer without data arms the 30 s acknowledgement wait, then retries', async () => {
    const { q } = await makeQueue();
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    await q.enqueue({ conversationId: 'c1', body: 'x' });
    await vi.advanceTimersByTimeAsync(0);
    calls[0].resolve({ ackReceived: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(q.getPendingAckCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(30000);
    expect(q.getMessages()[0]).toMatchObject({ status: 'pending', error: 'ACK timeout' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
  });

  it('a message enqueued while an earlier one awaits its acknowledgement goes right after it', async () => {
    const { q, sent } = await makeQueue();
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    const a = await q.enqueue({ conversationId: 'c1', body: 'a' });
    await vi.advanceTimersByTimeAsync(0);
    await q.enqueue({ conversationId: 'c1', body: 'b' });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
    q.handleAck(ackFor(a));
    calls[0].resolve({ ackReceived: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.entry.body)).toEqual(['a', 'b']);
    expect(sent.map((e) => [e.body, e.serverSeq])).toEqual([['a', 1]]);
  });

  it('losing the connection mid-send returns the entry to pending; after resume it goes before younger ones', async () => {
    const { q, storage } = await makeQueue();
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    const a = await q.enqueue({ conversationId: 'c1', body: 'a' });
    await vi.advanceTimersByTimeAsync(0);
    vi.advanceTimersByTime(10);
    await q.enqueue({ conversationId: 'c1', body: 'b' });
    q.pause();
    await vi.advanceTimersByTimeAsync(0);
    expect(storage.messages.get(a.id)?.status).toBe('pending');
    calls[0].reject(new Error('ACK_TIMEOUT'));
    await vi.advanceTimersByTimeAsync(0);
    q.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.entry.body)).toEqual(['a', 'a']);
    expect(q.getRetryTimerCount()).toBe(0);
  });
});

describe('MessageQueue acknowledgements', () => {
  it('after a user retry the acknowledgement finishes the entry in flight, not the old failed one', async () => {
    const { q, failed, sent } = await makeQueue({ maxRetries: 1 });
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    const old = await q.enqueue({ conversationId: 'c1', body: 'x', clientMessageId: 'cm-1' });
    await vi.advanceTimersByTimeAsync(0);
    calls[0].reject(new Error('boom'));
    await vi.advanceTimersByTimeAsync(0);
    expect(failed.map((e) => e.id)).toEqual([old.id]);
    const retry = await q.enqueue({ conversationId: 'c1', body: 'x', clientMessageId: 'cm-1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls[1].entry.id).toBe(retry.id);
    q.handleAck(ackFor(retry, 7));
    calls[1].resolve({ ackReceived: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((e) => [e.id, e.serverSeq])).toEqual([[retry.id, 7]]);
    expect(q.getMessages().map((e) => [e.id, e.status])).toEqual([[old.id, 'failed']]);
    expect(q.getPendingCount()).toBe(0);
  });

  it('a duplicate status finishes the entry; a late second acknowledgement changes nothing', async () => {
    const { q, sent, storage } = await makeQueue();
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    const e = await q.enqueue({ conversationId: 'c1', body: 'x' });
    await vi.advanceTimersByTimeAsync(0);
    const acks: unknown[] = [];
    q.onAckReceived((a) => acks.push(a));
    q.handleAck(ackFor(e, 3, 'duplicate'));
    q.handleAck(ackFor(e, 3, 'delivered'));
    calls[0].resolve({ ackReceived: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((s) => s.status)).toEqual(['duplicate']);
    expect(acks).toHaveLength(1);
    expect(storage.messages.size).toBe(0);
  });
});

describe('MessageQueue limits, age and loading', () => {
  it('the 51st pending message of a conversation fails its oldest and is itself queued', async () => {
    const { q, failed, storage } = await makeQueue();
    const first = await q.enqueue({ conversationId: 'c1', body: '0' });
    for (let i = 1; i < 50; i++) {
      vi.advanceTimersByTime(1);
      await q.enqueue({ conversationId: 'c1', body: String(i) });
    }
    await q.enqueue({ conversationId: 'c2', body: 'other' });
    const last = await q.enqueue({ conversationId: 'c1', body: '50' });
    expect(failed.map((f) => [f.id, f.error])).toEqual([[first.id, 'Per-conversation queue limit exceeded']]);
    expect(storage.messages.get(first.id)?.status).toBe('failed');
    expect(q.getMessages().some((m) => m.id === last.id && m.status === 'pending')).toBe(true);
    expect(q.getPendingCount()).toBe(51);
  });

  it('without eviction a full queue refuses the enqueue', async () => {
    const { q } = await makeQueue({
      maxQueueSizePerConversation: 1,
      maxTotalQueueSize: 2,
      enableLRUEviction: false,
    });
    await q.enqueue({ conversationId: 'c1' });
    await expect(q.enqueue({ conversationId: 'c1' })).rejects.toThrow(
      'Message queue full for conversation c1',
    );
    await q.enqueue({ conversationId: 'c2' });
    await expect(q.enqueue({ conversationId: 'c3' })).rejects.toThrow('Message queue is full');
  });

  it('a pending entry older than seven days fails at the next age check, also while paused', async () => {
    const { q, failed } = await makeQueue();
    await q.enqueue({ conversationId: 'c1', body: 'old' });
    vi.advanceTimersByTime(7 * 24 * 3600 * 1000 + 60000);
    expect(failed.map((f) => f.error)).toEqual(['Message expired (exceeded max age in the outbox)']);
  });

  it('after a reload a sending entry is sent again and an unknown type is failed', async () => {
    const storage = new MemoryStorage();
    const base = { conversationId: 'c1', body: '', retryCount: 1, maxRetries: 3, lastAttemptAt: null };
    await storage.addMessage({
      ...base,
      id: 'b',
      clientMessageId: 'cb',
      type: 'text',
      status: 'sending',
      createdAt: 2,
    });
    await storage.addMessage({
      ...base,
      id: 'a',
      clientMessageId: 'ca',
      type: 'poll',
      status: 'pending',
      createdAt: 1,
    });
    await storage.addMessage({
      ...base,
      id: 'c',
      clientMessageId: 'cc',
      type: 'file',
      status: 'failed',
      createdAt: 3,
    });
    const { q, failed } = await makeQueue({}, storage);
    expect(failed.map((f) => [f.id, f.error])).toEqual([['a', 'Unsupported message type: poll']]);
    await vi.advanceTimersByTimeAsync(0);
    expect(storage.messages.get('a')?.status).toBe('failed');
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.entry.id)).toEqual(['b']);
    expect(q.getMessages().map((m) => m.id)).toEqual(['a', 'b', 'c']);
  });

  it('a failed store write rejects the enqueue, but the entry stays and is still sent', async () => {
    const { q, storage } = await makeQueue();
    storage.failWrites = true;
    await expect(q.enqueue({ conversationId: 'c1', body: 'x' })).rejects.toThrow('storage write failed');
    storage.failWrites = false;
    const { send, calls } = scriptedSend();
    q.setSendFunction(send);
    q.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
  });
});
