// The workspace directory (everybody but me), presence lookups for views, and the activity feed
// with its debounced unread count.
import { translate } from '../../resources/i18n';
import {
  markRowsRead,
  removeActivityRow,
  toDirectoryPerson,
  upsertActivityRow,
  type ActivityRow,
  type DirectoryPerson,
  type DirectoryRecord,
} from '../../resources/presenters';
import { deps } from '../deps';
import { isObj } from '../helpers';
import { moduleState } from '../module';
import type { Presence } from '../state';
import type { DirectoryActivityActions, GetState, SetState, Slice } from '../types';
import { isAppLocked } from './receipts';

export const DIRECTORY_PAGE = 200;
export const ACTIVITY_PAGE = 30;
export const DIRECTORY_RECONNECT_MS = 300_000;
export const UNREAD_RECONCILE_MS = 400;

export function mergePresence(
  entry: Partial<Presence> | null | undefined,
  fallback: { online?: boolean; status?: string | null } = {},
): Presence {
  if (entry) {
    return {
      online: entry.online === true,
      status: entry.status ?? null,
      lastSeen: entry.lastSeen ?? null,
      statusMessage: entry.statusMessage ?? null,
    };
  }
  return {
    online: fallback.online ?? false,
    status: fallback.status ?? null,
    lastSeen: null,
    statusMessage: null,
  };
}

export function avatarMapOf(directory: readonly DirectoryPerson[]): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  for (const p of directory) out[p.userId] = p.avatarUrl ?? null;
  return out;
}

export function subscribePresence(userIds: string[]): void {
  deps.realtime.subscribePresence(userIds).catch(() => {});
}

// ---- module state ----

let reconcileTimer: ReturnType<typeof setTimeout> | null = null;

export function resetDirectoryTimers(): void {
  if (reconcileTimer) clearTimeout(reconcileTimer);
  reconcileTimer = null;
}

function namesFrom(directory: readonly DirectoryPerson[]): (ids: string[]) => string[] {
  const byId = new Map(directory.map((p) => [p.userId, p.name]));
  return (ids) => ids.map((id) => byId.get(id) ?? '');
}

function rowsOf(page: unknown, directory: readonly DirectoryPerson[]): ActivityRow[] {
  const items = isObj(page) && Array.isArray(page.items) ? page.items : [];
  const names = namesFrom(directory);
  return items
    .filter((r): r is ActivityRow => isObj(r) && typeof r.id === 'string')
    .map((r) => ({ ...r, actorIds: r.actorIds ?? [], actorNames: names((r.actorIds ?? []).slice(0, 2)) }));
}

const cursorOf = (page: unknown): string | null =>
  isObj(page) && typeof page.nextCursor === 'string' && page.nextCursor ? page.nextCursor : null;

async function loadDirectory(set: SetState, get: GetState): Promise<void> {
  try {
    const me = get().me?.userId;
    const records: DirectoryRecord[] = [];
    let cursor: string | undefined;
    do {
      const page: unknown = await deps.api.directory(undefined, cursor, DIRECTORY_PAGE);
      const items = isObj(page) && Array.isArray(page.items) ? (page.items as unknown[]) : [];
      for (const it of items) {
        if (isObj(it) && typeof it.userId === 'string' && it.userId !== me)
          records.push(it as unknown as DirectoryRecord);
      }
      cursor = cursorOf(page) ?? undefined;
    } while (cursor);
    const presence = get().presence;
    const directory = records.map((r) => {
      const person = toDirectoryPerson(r);
      const p = presence[person.userId];
      if (p) {
        person.online = p.online;
        person.status = p.status ?? null;
      }
      return person;
    });
    set({ directory, dirState: 'loaded' });
    moduleState.lastDirectoryRefreshAt = deps.now();
    subscribePresence(directory.map((p) => p.userId));
  } catch (err) {
    if (get().directory.length === 0) set({ dirState: 'error' });
    throw err;
  }
}

export const directorySlice: Slice<
  Omit<DirectoryActivityActions, 'onPresenceSnapshot' | 'setSocketActivity'>
> = (set, get) => {
  const signedIn = () => get().authed;

  return {
    refreshDirectory: () => loadDirectory(set, get),

    async refreshDirectoryOnReconnect() {
      if (!signedIn()) return;
      if (deps.now() - moduleState.lastDirectoryRefreshAt < DIRECTORY_RECONNECT_MS) return;
      await get()
        .refreshDirectory()
        .catch(() => {});
    },

    onDirectoryChanged() {
      if (signedIn())
        get()
          .refreshDirectory()
          .catch(() => {});
    },

    setDirSel: (dirSel) => set({ dirSel }),

    openDirectoryProfile: (userId) =>
      set({ tab: 'directory', dirSel: userId, detailOpen: false, dialog: null }),

    async refreshActivity() {
      if (!signedIn()) return;
      const filter = get().activityFilter;
      set({ activityLoading: true });
      try {
        const [page, count] = await Promise.all([
          deps.api.activity(undefined, filter, ACTIVITY_PAGE),
          deps.api.activityUnreadCount(),
        ]);
        if (get().activityFilter !== filter) return;
        set({
          activityRows: rowsOf(page, get().directory),
          activityCursor: cursorOf(page),
          activityUnread: typeof count?.count === 'number' ? count.count : get().activityUnread,
          activityLoading: false,
        });
      } catch {
        if (get().activityFilter === filter) set({ activityLoading: false });
      }
    },

    setActivityFilter(filter) {
      if (get().activityFilter === filter) return;
      set({ activityFilter: filter, activityRows: [], activityCursor: null, activityLoading: true });
      void get().refreshActivity();
    },

    async loadMoreActivity() {
      const { activityCursor: cursor, activityFilter: filter } = get();
      if (!cursor) return;
      try {
        const page = await deps.api.activity(cursor, filter, ACTIVITY_PAGE);
        if (get().activityFilter !== filter) return;
        set((s) => {
          const listed = new Set(s.activityRows.map((r) => r.id));
          const fresh = rowsOf(page, s.directory).filter((r) => !listed.has(r.id));
          return { activityRows: [...s.activityRows, ...fresh], activityCursor: cursorOf(page) };
        });
      } catch {
        get().showToast(translate('errors:activityLoadFailed'));
      }
    },

    async markActivityRead(ids) {
      if (ids.length === 0) return;
      const at = new Date(deps.now()).toISOString();
      set((s) => {
        const wanted = new Set(ids);
        const unread = s.activityRows.filter((r) => wanted.has(r.id) && !r.readAt).length;
        return {
          activityRows: markRowsRead(s.activityRows, ids, at),
          activityUnread: Math.max(0, s.activityUnread - unread),
        };
      });
      try {
        await deps.api.activityRead({ ids });
        get().reconcileActivityUnread();
      } catch {
        // The local marks stay; the next reconcile brings the server's count.
      }
    },

    async markAllActivityRead() {
      const at = new Date(deps.now()).toISOString();
      set((s) => ({ activityRows: markRowsRead(s.activityRows, null, at), activityUnread: 0 }));
      try {
        await deps.api.activityRead({ all: true });
        get().reconcileActivityUnread();
      } catch {
        // As above.
      }
    },

    reconcileActivityUnread() {
      if (reconcileTimer) clearTimeout(reconcileTimer);
      reconcileTimer = setTimeout(() => {
        reconcileTimer = null;
        if (!signedIn()) return;
        deps.api
          .activityUnreadCount()
          .then((answer) => {
            if (signedIn() && typeof answer?.count === 'number') set({ activityUnread: answer.count });
          })
          .catch(() => {});
      }, UNREAD_RECONCILE_MS);
    },

    markActivitySeen() {
      const s = get();
      if (!s.authed || isAppLocked(s) || !s.windowFocused) return;
      set({ activityUnread: 0 });
      deps.api
        .activitySeen()
        .catch(() => {})
        .finally(() => get().reconcileActivityUnread());
    },

    openActivityRow(row) {
      if (!row.readAt) void get().markActivityRead([row.id]);
      const convId = typeof row.convId === 'string' ? row.convId : '';
      const msgId = typeof row.messageId === 'string' ? row.messageId : '';
      const seq = typeof row.messageSeq === 'number' ? row.messageSeq : 0;
      if (!convId) return;
      if (msgId && seq > 0) void get().jumpToSearchHit({ convId, msgId, seq });
      else void get().goToChatFromFile(convId);
    },

    applyActivityUpdate(event) {
      if (!isObj(event) || typeof event.op !== 'string') return;
      const s = get();
      switch (event.op) {
        case 'upsert': {
          const row = event.row;
          if (!isObj(row) || typeof row.id !== 'string') break;
          const r = row as unknown as ActivityRow;
          if (!(s.activityFilter === 'mentions' && r.verb !== 'mention')) {
            set((st) => ({
              activityRows: upsertActivityRow(
                st.activityRows,
                { ...r, actorIds: r.actorIds ?? [] },
                namesFrom(st.directory),
              ),
            }));
          }
          if (get().tab === 'activity') get().markActivitySeen();
          break;
        }
        case 'remove':
          if (typeof event.id === 'string') {
            const id = event.id;
            set((st) => ({ activityRows: removeActivityRow(st.activityRows, id) }));
          }
          break;
        case 'read': {
          const at = typeof event.at === 'string' ? event.at : new Date(deps.now()).toISOString();
          const ids = Array.isArray(event.ids)
            ? event.ids.filter((x): x is string => typeof x === 'string')
            : null;
          set((st) => ({ activityRows: markRowsRead(st.activityRows, ids, at) }));
          break;
        }
        case 'seen':
          set({ activityUnread: 0 });
          break;
        default:
          break;
      }
      get().reconcileActivityUnread();
    },
  };
};
