// The local-storage keys the main store owns. Every read tolerates a missing or unparsable value
// (it reads as empty); every write is wrapped so that a full or refused storage changes nothing else.

export const KEYS = {
  drafts: 'velmora.drafts',
  deletedMsgs: 'velmora.deletedMsgs',
  hiddenChats: 'velmora.hiddenChats',
  hiddenMigrationDone: 'velmora.hiddenMigrationDone',
  keptNewChats: 'velmora.keptNewChats',
  syncCursor: 'velmora.syncCursor',
  notifiedUpTo: 'velmora.notifiedUpTo',
  tasksSeenAt: 'velmora.tasksSeenAt',
  snoozeUntil: 'velmora.snoozeUntil',
} as const;

const LEGACY_SNOOZE_LABEL = 'velmora.snoozeLabel';
const DELETED_KEEP = 500;
const KEPT_NEW_KEEP = 30;

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full or refused storage: the state in memory still holds.
  }
}

function remove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // As for write.
  }
}

function parseJson(key: string): unknown {
  const text = read(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function textList(key: string): string[] {
  const v = parseJson(key);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

export const drafts = {
  read(): Record<string, string> {
    const v = parseJson(KEYS.drafts);
    if (!isObject(v)) return {};
    const out: Record<string, string> = {};
    for (const [k, t] of Object.entries(v)) if (typeof t === 'string') out[k] = t;
    return out;
  },
  // Written whole; a draft that is blank after trimming is dropped.
  write(all: Record<string, string>): Record<string, string> {
    const kept: Record<string, string> = {};
    for (const [k, t] of Object.entries(all)) if (t.trim() !== '') kept[k] = t;
    write(KEYS.drafts, JSON.stringify(kept));
    return kept;
  },
};

export const deletedMsgs = {
  read(): string[] {
    return textList(KEYS.deletedMsgs);
  },
  has(id: string): boolean {
    return deletedMsgs.read().includes(id);
  },
  add(id: string): void {
    write(KEYS.deletedMsgs, JSON.stringify([...deletedMsgs.read(), id].slice(-DELETED_KEEP)));
  },
};

export const hiddenChats = {
  read(): string[] {
    return [...new Set(textList(KEYS.hiddenChats))];
  },
  add(id: string): void {
    const list = hiddenChats.read();
    if (!list.includes(id)) write(KEYS.hiddenChats, JSON.stringify([...list, id]));
  },
  remove(id: string): void {
    const list = hiddenChats.read();
    if (list.includes(id)) write(KEYS.hiddenChats, JSON.stringify(list.filter((x) => x !== id)));
  },
  clear(): void {
    remove(KEYS.hiddenChats);
  },
};

export const hiddenMigration = {
  done(): boolean {
    return read(KEYS.hiddenMigrationDone) === '1';
  },
  markDone(): void {
    write(KEYS.hiddenMigrationDone, '1');
  },
};

export const keptNewChats = {
  read(): string[] {
    return textList(KEYS.keptNewChats);
  },
  // Adding moves the id to the end; only the newest ones are kept.
  add(id: string): void {
    const list = keptNewChats.read().filter((x) => x !== id);
    write(KEYS.keptNewChats, JSON.stringify([...list, id].slice(-KEPT_NEW_KEEP)));
  },
  removeAll(ids: readonly string[]): void {
    if (ids.length === 0) return;
    const list = keptNewChats.read();
    const next = list.filter((x) => !ids.includes(x));
    if (next.length !== list.length) write(KEYS.keptNewChats, JSON.stringify(next));
  },
};

const positive = (n: number) => Number.isFinite(n) && n > 0;

export const syncCursor = {
  read(): number | null {
    const text = read(KEYS.syncCursor);
    if (text === null || text.trim() === '') return null;
    const n = Number(text);
    return positive(n) ? n : null;
  },
  write(value: number): void {
    if (positive(value)) write(KEYS.syncCursor, String(value));
  },
};

// Parsed once, then served from memory; `clear` forgets the copy along with the key.
let notified: Record<string, number> | null = null;

function notifiedMap(): Record<string, number> {
  if (notified) return notified;
  const v = parseJson(KEYS.notifiedUpTo);
  notified = {};
  if (isObject(v)) {
    for (const [k, n] of Object.entries(v)) notified[k] = typeof n === 'number' && positive(n) ? n : 0;
  }
  return notified;
}

export const notifiedUpTo = {
  get(convId: string): number {
    return notifiedMap()[convId] ?? 0;
  },
  has(convId: string): boolean {
    return convId in notifiedMap();
  },
  advance(convId: string, seq: number): void {
    const map = notifiedMap();
    if (!(seq > (map[convId] ?? 0))) return;
    map[convId] = seq;
    write(KEYS.notifiedUpTo, JSON.stringify(map));
  },
  seedMissing(chats: readonly { id: string; lastSeq?: number }[]): void {
    const map = notifiedMap();
    let changed = false;
    for (const c of chats) {
      if (c.id in map || !((c.lastSeq ?? 0) > 0)) continue;
      map[c.id] = c.lastSeq as number;
      changed = true;
    }
    if (changed) write(KEYS.notifiedUpTo, JSON.stringify(map));
  },
  drop(convId: string): void {
    const map = notifiedMap();
    if (!(convId in map)) return;
    delete map[convId];
    write(KEYS.notifiedUpTo, JSON.stringify(map));
  },
  clear(): void {
    notified = null;
    remove(KEYS.notifiedUpTo);
  },
};

export const tasksSeenAt = {
  read(): string | null {
    const text = read(KEYS.tasksSeenAt);
    return text !== null && !Number.isNaN(Date.parse(text)) ? text : null;
  },
  write(iso: string): void {
    write(KEYS.tasksSeenAt, iso);
  },
};

export function parseSnoozeUntil(value: unknown): number | null {
  const n =
    typeof value === 'string' && value.trim() !== ''
      ? Number(value)
      : typeof value === 'number'
        ? value
        : NaN;
  return positive(n) ? n : null;
}

export const snoozeUntil = {
  read(): number | null {
    return parseSnoozeUntil(read(KEYS.snoozeUntil));
  },
  write(value: number | null): void {
    if (value === null) remove(KEYS.snoozeUntil);
    else write(KEYS.snoozeUntil, String(value));
    remove(LEGACY_SNOOZE_LABEL);
  },
};
