// Request coalescer: per key at most one running request and one queued follow-up, and a
// generation that an invalidation raises so a running job knows its answer is stale. The task
// lists load through two of these, so a burst of refresh triggers costs at most two loads.

export type CoalescedJob = (isCurrent: () => boolean) => Promise<void>;

export interface RequestCoalescer {
  request(key: string, force: boolean, job: CoalescedJob): Promise<void>;
  invalidate(key: string): void;
  invalidateAll(): void;
  busy(key: string): boolean;
}

interface Entry {
  generation: number;
  running: { promise: Promise<void>; generation: number } | null;
  queued: Promise<void> | null;
}

const ignore = () => {};

export function createRequestCoalescer(): RequestCoalescer {
  const entries = new Map<string, Entry>();
  const entryOf = (key: string): Entry => {
    let e = entries.get(key);
    if (!e) entries.set(key, (e = { generation: 0, running: null, queued: null }));
    return e;
  };

  function start(e: Entry, job: CoalescedJob): Promise<void> {
    const generation = e.generation;
    const isCurrent = () => e.generation === generation;
    const tracked: Promise<void> = Promise.resolve()
      .then(() => job(isCurrent))
      .finally(() => {
        // A later request may already own the slot.
        if (e.running?.promise === tracked) e.running = null;
      });
    e.running = { promise: tracked, generation };
    return tracked;
  }

  return {
    request(key, force, job) {
      const e = entryOf(key);
      const running = e.running;
      if (!running) return start(e, job);
      // Joining a request that an invalidation made stale would drop this caller's answer too:
      // such a request waits for a fresh follow-up, as a forced one does.
      if (!force && running.generation === e.generation) return running.promise;
      if (e.queued) return e.queued;
      const follow = running.promise.then(ignore, ignore).then(() => {
        if (e.queued === follow) e.queued = null;
        return start(e, job);
      });
      e.queued = follow;
      return follow;
    },
    invalidate(key) {
      entryOf(key).generation += 1;
    },
    invalidateAll() {
      for (const e of entries.values()) e.generation += 1;
    },
    busy(key) {
      return entries.get(key)?.running != null;
    },
  };
}

export const convTasksCoalescer = createRequestCoalescer();
export const myTasksCoalescer = createRequestCoalescer();
export const MY_TASKS_KEY = 'me';
