import { describe, expect, it } from 'vitest';
import { createRequestCoalescer } from './coalescer';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A job whose runs are recorded and finished by hand; each run stores its result only while current.
function scriptedJob() {
  const runs: { done: ReturnType<typeof deferred>; isCurrent: () => boolean }[] = [];
  const stored: number[] = [];
  const job = (isCurrent: () => boolean) => {
    const done = deferred();
    const index = runs.length;
    runs.push({ done, isCurrent });
    return done.promise.then(() => {
      if (isCurrent()) stored.push(index);
    });
  };
  return { runs, stored, job };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('createRequestCoalescer', () => {
  it('a plain request joins the running one', async () => {
    const c = createRequestCoalescer();
    const s = scriptedJob();
    const a = c.request('k', false, s.job);
    const b = c.request('k', false, s.job);
    await flush();
    expect(s.runs).toHaveLength(1);
    expect(c.busy('k')).toBe(true);
    s.runs[0].done.resolve();
    await Promise.all([a, b]);
    expect(s.stored).toEqual([0]);
    expect(c.busy('k')).toBe(false);
  });

  it('forced requests share one follow-up that starts after the running one settles, even on failure', async () => {
    const c = createRequestCoalescer();
    const s = scriptedJob();
    void c.request('k', false, s.job).catch(() => {});
    const f1 = c.request('k', true, s.job);
    const f2 = c.request('k', true, s.job);
    expect(f1).toBe(f2);
    await flush();
    expect(s.runs).toHaveLength(1);
    s.runs[0].done.reject(new Error('offline'));
    await flush();
    expect(s.runs).toHaveLength(2);
    s.runs[1].done.resolve();
    await f1;
    expect(s.stored).toEqual([1]);
  });

  it('three invalidations with forced requests load twice and drop the first answer', async () => {
    const c = createRequestCoalescer();
    const s = scriptedJob();
    const all: Promise<void>[] = [];
    for (let i = 0; i < 3; i++) {
      c.invalidate('k');
      all.push(c.request('k', true, s.job));
    }
    await flush();
    s.runs[0].done.resolve();
    await flush();
    expect(s.runs).toHaveLength(2);
    s.runs[1].done.resolve();
    await Promise.all(all);
    expect(s.runs).toHaveLength(2);
    expect(s.stored).toEqual([1]);
  });

  it('a plain request after an invalidation does not join the stale run but gets a fresh one', async () => {
    const c = createRequestCoalescer();
    const s = scriptedJob();
    void c.request('k', false, s.job);
    c.invalidate('k');
    const plain = c.request('k', false, s.job);
    await flush();
    s.runs[0].done.resolve();
    await flush();
    expect(s.runs).toHaveLength(2);
    s.runs[1].done.resolve();
    await plain;
    expect(s.stored).toEqual([1]);
  });

  it('invalidateAll reaches every key known, and keys stay independent', async () => {
    const c = createRequestCoalescer();
    const a = scriptedJob();
    const b = scriptedJob();
    const pa = c.request('a', false, a.job);
    const pb = c.request('b', false, b.job);
    await flush();
    c.invalidateAll();
    a.runs[0].done.resolve();
    b.runs[0].done.resolve();
    await Promise.all([pa, pb]);
    expect(a.stored).toEqual([]);
    expect(b.stored).toEqual([]);
    expect(c.busy('a') || c.busy('b')).toBe(false);
  });

  it('a finished run leaves the running slot alone once a follow-up holds it', async () => {
    const c = createRequestCoalescer();
    const s = scriptedJob();
    void c.request('k', false, s.job);
    const follow = c.request('k', true, s.job);
    await flush();
    s.runs[0].done.resolve();
    await flush();
    expect(c.busy('k')).toBe(true);
    // A plain request now joins the follow-up, which is current.
    const joined = c.request('k', false, s.job);
    s.runs[1].done.resolve();
    await Promise.all([follow, joined]);
    expect(s.runs).toHaveLength(2);
    expect(c.busy('k')).toBe(false);
  });
});
