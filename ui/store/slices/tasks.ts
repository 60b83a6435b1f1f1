// Tasks in the main store: a conversation's open and completed lists, my tasks across
// conversations and the counts behind the rail's badge. Loads go through the request
// coalescers; changes are applied optimistically and rolled back on failure.
import { quietly } from '../helpers';
import { v4 as uuidv4 } from 'uuid';
import { translate } from '../../resources/i18n';
import { convTasksCoalescer, MY_TASKS_KEY, myTasksCoalescer } from '../coalescer';
import { deps } from '../deps';
import { tasksOn } from '../model/derived';
import { myTasksStatusParam, nextTasksSeenAt, saveTasksSeenAt, type TaskCounts } from '../model/tasks';
import type { AppFields, Task } from '../state';
import type { GetState, SetState, Slice, TaskActions } from '../types';

const OPEN_PAGES = 4;
const PAGE = 50;
const COUNTS_DEBOUNCE_MS = 400;

type TaskSliceActions = Omit<TaskActions, 'setDetailActiveTab'>;
type Lists = Pick<AppFields, 'tasksOpen' | 'tasksDone'>;

export function dedupeById<T extends { id: string }>(list: readonly T[]): T[] {
  const seen = new Set<string>();
  return list.filter((t) => (seen.has(t.id) ? false : (seen.add(t.id), true)));
}

/** An absent (not loaded) list stays absent; else the task replaces its namesake or goes first. */
export function replaceOrPrepend(list: Task[] | undefined, task: Task): Task[] | undefined {
  if (!list) return list;
  const i = list.findIndex((t) => t.id === task.id);
  if (i < 0) return [task, ...list];
  const next = [...list];
  next[i] = task;
  return next;
}

function withEntry<V>(map: Record<string, V>, key: string, value: V | undefined): Record<string, V> {
  const next = { ...map };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

// Neither list is made "loaded" by a single task: a list that was never read stays unread, so
// the next plain load still fetches the conversation's other tasks.
export function moveTaskBetweenLists(state: Lists, convId: string, task: Task): Lists {
  const open = state.tasksOpen[convId]?.filter((t) => t.id !== task.id);
  const done = state.tasksDone[convId]?.filter((t) => t.id !== task.id);
  const isDone = task.status === 'done';
  return {
    tasksOpen: withEntry(state.tasksOpen, convId, open && (isDone ? open : [task, ...open])),
    tasksDone: withEntry(state.tasksDone, convId, done && (isDone ? [task, ...done] : done)),
  };
}

type MyTasksView = Pick<AppFields, 'myTasks' | 'myTasksRole' | 'myTasksShowDone' | 'me'>;

export function applyToMyTasks(state: MyTasksView, task: Task): Task[] | null {
  if (!state.myTasks) return state.myTasks;
  const rest = state.myTasks.filter((t) => t.id !== task.id);
  const me = state.me?.userId;
  const mine =
    !!me && (state.myTasksRole === 'creator' ? task.createdBy === me : task.assignee?.userId === me);
  return mine && (state.myTasksShowDone || task.status === 'open') ? [task, ...rest] : rest;
}

export function removeFromMyTasks(state: Pick<AppFields, 'myTasks'>, taskId: string): Task[] | null {
  return state.myTasks ? state.myTasks.filter((t) => t.id !== taskId) : state.myTasks;
}

const ERROR_KEYS: Record<string, string> = {
  TASK_LIMIT_CONV: 'chat:tasks.limitReached',
  TASK_FORBIDDEN: 'chat:tasks.forbidden',
  VALIDATION_FAILED: 'chat:tasks.invalidInput',
};

export function taskErrorText(error: unknown, fallbackKey: string): string {
  if (!deps.isApiError(error)) return translate('chat:tasks.offline');
  const key = ERROR_KEYS[error.code] ?? (error.status === 404 ? 'chat:tasks.notFound' : fallbackKey);
  return translate(key);
}

const findIn = (list: Task[] | undefined, id: string) => list?.find((t) => t.id === id);
const isValidTime = (v: unknown): v is string => typeof v === 'string' && !Number.isNaN(Date.parse(v));

let countsTimer: ReturnType<typeof setTimeout> | null = null;

/** The effect of a task as the server now has it, on the conversation's lists and my tasks. */
function placed(s: AppFields, convId: string, task: Task): Partial<AppFields> {
  return { ...moveTaskBetweenLists(s, convId, task), myTasks: applyToMyTasks(s, task) };
}

function storeSeen(set: SetState, next: string): void {
  saveTasksSeenAt(next);
  set((s) => ({
    tasksSeenAt: next,
    taskCounts: s.taskCounts ? { ...s.taskCounts, changedSince: 0 } : s.taskCounts,
  }));
}

async function readOpenTasks(convId: string): Promise<Task[]> {
  const items: Task[] = [];
  // No cursor is left out of the query: the REST client would send a null as the text "null".
  let cursor: string | undefined;
  for (let page = 0; page < OPEN_PAGES; page++) {
    const answer = await deps.api.convTasks(convId, { status: 'open', cursor, limit: PAGE });
    items.push(...((answer.items ?? []) as Task[]));
    cursor = answer.nextCursor ?? undefined;
    if (!cursor) break;
  }
  return dedupeById(items);
}

export const tasksSlice: Slice<TaskSliceActions> = (set: SetState, get: GetState) => {
  const on = () => tasksOn(get());
  const toast = (error: unknown, fallbackKey: string) => get().showToast(taskErrorText(error, fallbackKey));
  const refreshMyTasksOrMarkStale = () => {
    if (get().tab === 'tasks') quietly(() => get().fetchMyTasks({ force: true }));
    else set({ myTasksStale: true });
  };

  return {
    fetchConvTasks(convId, { force = false } = {}) {
      if (!on()) return Promise.resolve();
      if (!force && get().tasksOpen[convId] !== undefined) return Promise.resolve();
      return convTasksCoalescer.request(convId, force, async (isCurrent) => {
        set((s) => ({ tasksState: { ...s.tasksState, [convId]: 'loading' } }));
        try {
          const items = await readOpenTasks(convId);
          if (!on() || !isCurrent()) return;
          set((s) => ({
            tasksOpen: { ...s.tasksOpen, [convId]: items },
            tasksState: { ...s.tasksState, [convId]: 'idle' },
          }));
        } catch {
          if (isCurrent()) set((s) => ({ tasksState: { ...s.tasksState, [convId]: 'error' } }));
        }
      });
    },

    async fetchDoneTasks(convId, { more = false } = {}) {
      if (!on()) return;
      const cursor = more ? (get().tasksDoneCursor[convId] ?? undefined) : undefined;
      if (more && !cursor) return;
      try {
        const answer = await deps.api.convTasks(convId, { status: 'done', cursor, limit: PAGE });
        if (!on()) return;
        const page = (answer.items ?? []) as Task[];
        set((s) => ({
          tasksDone: {
            ...s.tasksDone,
            [convId]: dedupeById(more ? [...(s.tasksDone[convId] ?? []), ...page] : page),
          },
          tasksDoneCursor: { ...s.tasksDoneCursor, [convId]: answer.nextCursor ?? null },
        }));
      } catch {
        if (!more) set((s) => ({ tasksDone: { ...s.tasksDone, [convId]: [] } }));
      }
    },

    invalidateConvTasks(convId) {
      if (!on()) return;
      convTasksCoalescer.invalidate(convId);
      const isOpen = get().sel === convId;
      set((s) => ({
        tasksOpen: isOpen ? s.tasksOpen : withEntry(s.tasksOpen, convId, undefined),
        tasksDone: withEntry(s.tasksDone, convId, undefined),
        tasksDoneCursor: { ...s.tasksDoneCursor, [convId]: null },
      }));
      if (isOpen) {
        quietly(() => get().fetchConvTasks(convId, { force: true }));
        if (get().detailOpen) quietly(() => get().fetchDoneTasks(convId));
      }
      get().scheduleTaskCounts();
      refreshMyTasksOrMarkStale();
    },

    resetAllTaskLists() {
      // Dropped even while tasks are off: a policy change that turns them off calls this to
      // make every answer still in flight stale.
      convTasksCoalescer.invalidateAll();
      myTasksCoalescer.invalidate(MY_TASKS_KEY);
      if (!on()) return;
      set({ tasksOpen: {}, tasksDone: {}, tasksDoneCursor: {}, tasksState: {} });
      get().scheduleTaskCounts();
      refreshMyTasksOrMarkStale();
      const { sel, detailOpen } = get();
      if (sel) {
        quietly(() => get().fetchConvTasks(sel, { force: true }));
        if (detailOpen) quietly(() => get().fetchDoneTasks(sel));
      }
    },

    openTaskPopover(taskPopover) {
      if (on()) set({ taskPopover });
    },

    // Closing works with tasks off too, so a popover never outlives the feature.
    closeTaskPopover() {
      set({ taskPopover: null });
    },

    newTaskForSelected(pos) {
      const { sel } = get();
      if (!on() || !sel) return;
      const width = typeof window === 'undefined' ? 0 : window.innerWidth;
      get().openTaskPopover({
        convId: sel,
        clientTaskId: uuidv4(),
        pos: pos ?? { x: Math.max(16, Math.round(width / 2) - 150), y: 120 },
        initialTitle: '',
      });
    },

    async createTask(body) {
      if (!on()) return null;
      const convId = get().taskPopover?.convId ?? get().sel;
      if (!convId) return null;
      try {
        const task = (await deps.api.createTask(convId, body)) as Task;
        set((s) => {
          const open = s.tasksOpen[convId];
          // An unread list stays unread (see moveTaskBetweenLists); its next load brings the task.
          if (!open) return {};
          return {
            tasksOpen: { ...s.tasksOpen, [convId]: dedupeById([task, ...open]) },
            tasksState: { ...s.tasksState, [convId]: 'idle' },
          };
        });
        return task;
      } catch (error) {
        toast(error, 'chat:tasks.createFailed');
        return null;
      }
    },

    async patchTask(convId, taskId, patch) {
      if (!on()) return null;
      try {
        const task = (await deps.api.patchTask(taskId, patch)) as Task;
        set((s) =>
          task.status === 'done'
            ? {
                tasksDone: withEntry(s.tasksDone, convId, replaceOrPrepend(s.tasksDone[convId], task)),
                myTasks: applyToMyTasks(s, task),
              }
            : {
                tasksOpen: withEntry(s.tasksOpen, convId, replaceOrPrepend(s.tasksOpen[convId], task)),
                myTasks: applyToMyTasks(s, task),
              },
        );
        return task;
      } catch (error) {
        toast(error, 'chat:tasks.saveFailed');
        return null;
      }
    },

    async refreshTask(convId, taskId) {
      if (!on()) return;
      try {
        const task = (await deps.api.task(taskId)) as Task;
        if (!on()) return;
        set((s) =>
          task.status === 'done'
            ? { tasksDone: withEntry(s.tasksDone, convId, replaceOrPrepend(s.tasksDone[convId], task)) }
            : { tasksOpen: withEntry(s.tasksOpen, convId, replaceOrPrepend(s.tasksOpen[convId], task)) },
        );
      } catch {
        // A background refresh.
      }
    },

    async setTaskStatus(convId, taskId, to) {
      if (!on()) return false;
      const s0 = get();
      const previous = findIn(s0.tasksOpen[convId], taskId) ?? findIn(s0.tasksDone[convId], taskId);
      if (previous) {
        const optimistic: Task = {
          ...previous,
          status: to,
          completedAt: to === 'done' ? new Date(deps.now()).toISOString() : null,
        };
        set((s) => placed(s, convId, optimistic));
      }
      try {
        const task = (await deps.api.setTaskStatus(taskId, to)) as Task;
        set((s) => placed(s, convId, task));
        get().scheduleTaskCounts();
        return true;
      } catch (error) {
        if (previous) set((s) => placed(s, convId, previous));
        toast(error, 'chat:tasks.saveFailed');
        return false;
      }
    },

    async deleteTask(convId, taskId) {
      if (!on()) return false;
      const s0 = get();
      const kept = { open: s0.tasksOpen[convId], done: s0.tasksDone[convId], mine: s0.myTasks };
      const without = (list: Task[] | undefined) => list?.filter((t) => t.id !== taskId);
      set((s) => ({
        tasksOpen: withEntry(s.tasksOpen, convId, without(s.tasksOpen[convId])),
        tasksDone: withEntry(s.tasksDone, convId, without(s.tasksDone[convId])),
        myTasks: removeFromMyTasks(s, taskId),
      }));
      try {
        await deps.api.deleteTask(taskId);
        get().scheduleTaskCounts();
        return true;
      } catch (error) {
        set((s) => ({
          tasksOpen: withEntry(s.tasksOpen, convId, kept.open),
          tasksDone: withEntry(s.tasksDone, convId, kept.done),
          myTasks: kept.mine,
        }));
        toast(error, 'chat:tasks.saveFailed');
        return false;
      }
    },

    async restoreTask(convId, taskId) {
      if (!on()) return false;
      try {
        const task = (await deps.api.restoreTask(taskId)) as Task;
        set((s) => placed(s, convId, task));
        get().scheduleTaskCounts();
        return true;
      } catch (error) {
        toast(error, 'chat:tasks.saveFailed');
        return false;
      }
    },

    openTasksPanel(convId, taskId) {
      if (!on()) return;
      if (get().sel !== convId) get().selectChat(convId);
      set((s) => ({
        tab: 'chats',
        detailOpen: true,
        detailInitialTab: 'tasks',
        detailTabNonce: s.detailTabNonce + 1,
      }));
      const loads = Promise.allSettled([
        get().fetchConvTasks(convId, { force: true }),
        get().fetchDoneTasks(convId),
      ]);
      if (!taskId) return;
      const nonce = (get().taskHighlight?.nonce ?? 0) + 1;
      set({ taskHighlight: { taskId, nonce } });
      void loads.then(() => {
        const s = get();
        const open = s.tasksOpen[convId];
        if (!on() || !open || s.tasksState[convId] === 'error') return;
        if (findIn(open, taskId) || findIn(s.tasksDone[convId], taskId)) return;
        // A later highlight is not this one's to clear.
        set((st) => ({
          taskGoneNotice: st.taskGoneNotice + 1,
          taskHighlight: st.taskHighlight?.nonce === nonce ? null : st.taskHighlight,
        }));
      });
    },

    clearTaskHighlight() {
      set({ taskHighlight: null });
    },

    fetchMyTasks({ more = false, force = false } = {}) {
      if (!on()) return Promise.resolve();
      const s = get();
      if (more && !s.myTasksCursor) return Promise.resolve();
      if (!more && !force && s.myTasks !== null && !s.myTasksStale && s.myTasksState !== 'error')
        return Promise.resolve();
      return myTasksCoalescer.request(MY_TASKS_KEY, force, async (isCurrent) => {
        const { myTasksRole: role, myTasksShowDone: showDone, myTasksCursor: cursor } = get();
        set(more ? { myTasksState: 'loading' } : { myTasksState: 'loading', myTasksStale: false });
        try {
          const answer = await deps.api.meTasks({
            role,
            status: myTasksStatusParam(showDone),
            cursor: more ? cursor : undefined,
            limit: PAGE,
          });
          const now = get();
          if (!on() || !isCurrent() || now.myTasksRole !== role || now.myTasksShowDone !== showDone) return;
          const page = (answer.items ?? []) as Task[];
          set((st) => ({
            myTasks: dedupeById(more ? [...(st.myTasks ?? []), ...page] : page),
            myTasksCursor: answer.nextCursor ?? null,
            myTasksState: 'idle',
          }));
        } catch {
          if (isCurrent()) set({ myTasksState: 'error' });
        }
      });
    },

    setMyTasksRole(role) {
      if (!on() || get().myTasksRole === role) return;
      set({ myTasksRole: role, myTasks: null, myTasksCursor: null, myTasksState: 'idle' });
      myTasksCoalescer.invalidate(MY_TASKS_KEY);
      quietly(() => get().fetchMyTasks({ force: true }));
    },

    setMyTasksShowDone(show) {
      if (!on() || get().myTasksShowDone === show) return;
      set({ myTasksShowDone: show, myTasks: null, myTasksCursor: null, myTasksState: 'idle' });
      myTasksCoalescer.invalidate(MY_TASKS_KEY);
      quietly(() => get().fetchMyTasks({ force: true }));
    },

    async fetchTaskCounts() {
      if (!on() || !get().authed) return;
      const since = get().tasksSeenAt;
      try {
        const answer = await deps.api.meTaskCounts(since ?? undefined);
        if (!on()) return;
        set({ taskCounts: { ...answer, since: since ?? null } satisfies TaskCounts });
        if (get().tasksSeenAt === null && isValidTime(answer.serverTime)) {
          saveTasksSeenAt(answer.serverTime);
          set({ tasksSeenAt: answer.serverTime });
        }
        const s = get();
        if (s.tab === 'tasks' && s.windowFocused && !s.locked) {
          const next = nextTasksSeenAt(s.taskCounts, s.tasksSeenAt);
          if (next) storeSeen(set, next);
        }
      } catch {
        // The badge keeps its last counts.
      }
    },

    scheduleTaskCounts() {
      if (!on()) return;
      if (countsTimer) clearTimeout(countsTimer);
      countsTimer = setTimeout(() => {
        countsTimer = null;
        quietly(() => get().fetchTaskCounts());
      }, COUNTS_DEBOUNCE_MS);
    },

    markTasksSeen() {
      const s = get();
      if (!on() || !s.authed || s.locked || !s.windowFocused) return;
      const next = nextTasksSeenAt(s.taskCounts, s.tasksSeenAt);
      if (next) {
        storeSeen(set, next);
        get().scheduleTaskCounts();
        return;
      }
      quietly(async () => {
        await get().fetchTaskCounts();
        const after = get();
        if (after.tab !== 'tasks') return;
        const fresh = nextTasksSeenAt(after.taskCounts, after.tasksSeenAt);
        if (fresh) storeSeen(set, fresh);
      });
    },
  };
};
