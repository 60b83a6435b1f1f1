import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../net/api';
import { applyLanguage } from '../../resources/i18n';
import { configureStore, resetStoreDeps } from '../deps';
import { createAppStore } from '../../windows/store';
import { changedSinceCount } from '../model/tasks';
import type { Task } from '../state';
import { applyToMyTasks, moveTaskBetweenLists, taskErrorText } from './tasks';

type Store = ReturnType<typeof createAppStore>;
type Page = { items: Record<string, unknown>[]; nextCursor?: string | null };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Each test talks to fresh conversations, as the coalescers live for the whole module.
let serial = 0;
const freshConv = () => `c${++serial}`;

const task = (id: string, over: Partial<Task> = {}): Task => ({
  id,
  conversationId: 'c',
  title: id,
  status: 'open',
  createdBy: 'u-me',
  createdAt: '2026-03-01T00:00:00.000Z',
  ...over,
});

const openTasks = (convId: string, n: number) =>
  Array.from({ length: n }, (_, i) => task(`${convId}-t${i}`, { conversationId: convId }));

// One page of 50 from a list, with the next page's index as the cursor.
function pageOf(list: Task[], cursor: string | null | undefined): Page {
  const from = cursor ? Number(cursor) : 0;
  const items = list.slice(from, from + 50);
  return { items, nextCursor: from + 50 < list.length ? String(from + 50) : null };
}

let store: Store;
let api: Record<string, ReturnType<typeof vi.fn>>;
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeAll(async () => {
  await applyLanguage('en');
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-20T10:00:00.000Z'));
  localStorage.clear();
  api = {
    convTasks: vi.fn(async () => ({ items: [], nextCursor: null })),
    meTasks: vi.fn(async () => ({ items: [], nextCursor: null })),
    meTaskCounts: vi.fn(async () => ({ serverTime: new Date().toISOString(), changedSince: 0 })),
    createTask: vi.fn(),
    patchTask: vi.fn(),
    task: vi.fn(),
    setTaskStatus: vi.fn(),
    deleteTask: vi.fn(async () => undefined),
    restoreTask: vi.fn(),
  };
  configureStore({ api: api as never, now: () => Date.now() });
  store = createAppStore();
  store.setState({
    authed: true,
    me: { userId: 'u-me' },
    tenant: { slug: 'acme', policies: { tasksEnabled: true } },
  });
});

afterEach(() => {
  vi.useRealTimers();
  resetStoreDeps();
});

const get = () => store.getState();
const listCalls = (convId: string, status = 'open') =>
  api.convTasks.mock.calls.filter(([c, q]) => c === convId && q.status === status);

describe('loading a conversation’s tasks', () => {
  it('reads at most four pages of open tasks', async () => {
    const c = freshConv();
    const all = openTasks(c, 230);
    api.convTasks.mockImplementation(async (_c: string, q: { cursor?: string | null }) =>
      pageOf(all, q.cursor),
    );
    await get().fetchConvTasks(c);
    expect(listCalls(c).map(([, q]) => q.cursor)).toEqual([undefined, '50', '100', '150']);
    expect(get().tasksOpen[c]).toHaveLength(200);
    expect(get().tasksState[c]).toBe('idle');
    // Loaded: a plain request does not ask again.
    await get().fetchConvTasks(c);
    expect(listCalls(c)).toHaveLength(4);
  });

  it('three invalidations of the open conversation load twice and keep only the second answer', async () => {
    const c = freshConv();
    store.setState({ sel: c });
    const answers = [deferred<Page>(), deferred<Page>(), deferred<Page>()];
    let n = 0;
    api.convTasks.mockImplementation(async (_c: string, q: { status: string }) =>
      q.status === 'open' ? answers[n++].promise : { items: [] },
    );
    get().invalidateConvTasks(c);
    get().invalidateConvTasks(c);
    get().invalidateConvTasks(c);
    await flush();
    answers[0].resolve({ items: [task('old')] });
    await flush();
    expect(get().tasksOpen[c]).toBeUndefined();
    answers[1].resolve({ items: [task('new')] });
    await flush();
    expect(listCalls(c)).toHaveLength(2);
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['new']);
    expect(get().tasksState[c]).toBe('idle');
  });

  it('a load invalidated while it runs, then asked for again without force, ends loaded and idle', async () => {
    const c = freshConv();
    store.setState({ sel: 'elsewhere' });
    const answers = [deferred<Page>(), deferred<Page>()];
    let n = 0;
    api.convTasks.mockImplementation(async () => answers[n++].promise);
    const first = get().fetchConvTasks(c);
    await flush();
    // A task message arrives while the user looks elsewhere, then the user comes back.
    get().invalidateConvTasks(c);
    store.setState({ sel: c });
    const again = get().fetchConvTasks(c);
    answers[0].resolve({ items: [task('stale')] });
    await flush();
    answers[1].resolve({ items: [task('fresh')] });
    await Promise.all([first, again]);
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['fresh']);
    expect(get().tasksState[c]).toBe('idle');
  });

  it('a failed load shows the error; completed tasks page by cursor and a failed first page is empty', async () => {
    const c = freshConv();
    api.convTasks.mockRejectedValueOnce(new Error('offline'));
    await get().fetchConvTasks(c);
    expect(get().tasksState[c]).toBe('error');

    const done = openTasks(c, 60).map((t) => ({ ...t, status: 'done' }));
    api.convTasks.mockImplementation(async (_c: string, q: { cursor?: string | null }) =>
      pageOf(done, q.cursor),
    );
    await get().fetchDoneTasks(c);
    await get().fetchDoneTasks(c, { more: true });
    expect(listCalls(c, 'done').map(([, q]) => q.cursor)).toEqual([undefined, '50']);
    expect(get().tasksDone[c]).toHaveLength(60);
    expect(get().tasksDoneCursor[c]).toBeNull();
    const before = listCalls(c, 'done').length;
    await get().fetchDoneTasks(c, { more: true });
    expect(listCalls(c, 'done')).toHaveLength(before);

    api.convTasks.mockRejectedValue(new Error('offline'));
    await get().fetchDoneTasks(c);
    expect(get().tasksDone[c]).toEqual([]);

    // A task that moved between two page reads comes back once.
    api.convTasks
      .mockResolvedValueOnce({ items: [task('a'), task('b')], nextCursor: '2' })
      .mockResolvedValueOnce({ items: [task('b'), task('c')], nextCursor: null });
    await get().fetchConvTasks(c, { force: true });
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['a', 'b', 'c']);
  });

  it('does nothing while the workspace has tasks off', async () => {
    store.setState({ tenant: { slug: 'acme', policies: { tasksEnabled: 'yes' } } });
    await get().fetchConvTasks(freshConv());
    await get().fetchMyTasks();
    get().newTaskForSelected();
    expect(api.convTasks).not.toHaveBeenCalled();
    expect(api.meTasks).not.toHaveBeenCalled();
    expect(get().taskPopover).toBeNull();
  });
});

describe('changing tasks', () => {
  function loaded(c: string, open: Task[], done: Task[] = []) {
    store.setState({ tasksOpen: { [c]: open }, tasksDone: { [c]: done }, myTasks: [...open, ...done] });
  }

  it('completing moves the task to the top of the done list at once, and back on failure', async () => {
    const c = freshConv();
    loaded(c, [task('a'), task('b')], [task('z', { status: 'done' })]);
    const answer = deferred<Task>();
    api.setTaskStatus.mockReturnValue(answer.promise);
    const result = get().setTaskStatus(c, 'a', 'done');
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['b']);
    expect(get().tasksDone[c]!.map((t) => t.id)).toEqual(['a', 'z']);
    expect(get().tasksDone[c]![0].completedAt).toBe('2026-03-20T10:00:00.000Z');
    answer.reject(new Error('network down'));
    expect(await result).toBe(false);
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['a', 'b']);
    expect(get().tasksDone[c]!.map((t) => t.id)).toEqual(['z']);
    expect(get().toast).toBe('You are offline — task actions are unavailable right now');
  });

  it('a refused status change shows the save text; a success adopts the server’s task and refreshes counts', async () => {
    const c = freshConv();
    loaded(c, [task('a')]);
    api.setTaskStatus.mockRejectedValueOnce(new ApiError(500, 'INTERNAL', 'boom'));
    await get().setTaskStatus(c, 'a', 'done');
    expect(get().toast).toBe('Could not save — check your connection');
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['a']);

    api.setTaskStatus.mockResolvedValueOnce(
      task('a', { status: 'done', completedBy: 'u-me', completedAt: 'server' }),
    );
    expect(await get().setTaskStatus(c, 'a', 'done')).toBe(true);
    expect(get().tasksDone[c]![0].completedAt).toBe('server');
    await vi.advanceTimersByTimeAsync(400);
    expect(api.meTaskCounts).toHaveBeenCalledTimes(1);
  });

  it('a deletion refused as TASK_FORBIDDEN restores the task everywhere', async () => {
    const c = freshConv();
    loaded(c, [task('a', { createdBy: 'u-other' }), task('b')]);
    const answer = deferred<void>();
    api.deleteTask.mockReturnValue(answer.promise);
    const result = get().deleteTask(c, 'a');
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['b']);
    expect(get().myTasks!.map((t) => t.id)).toEqual(['b']);
    answer.reject(new ApiError(403, 'TASK_FORBIDDEN', 'creator only'));
    expect(await result).toBe(false);
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['a', 'b']);
    expect(get().myTasks!.map((t) => t.id)).toEqual(['a', 'b']);
    expect(get().toast).toBe('Only the creator can delete this task');
  });

  it('creating puts the task first in a loaded list and shows the limit text when refused', async () => {
    const c = freshConv();
    store.setState({ sel: c, tasksOpen: { [c]: [task('a')] } });
    api.createTask.mockResolvedValueOnce(task('n'));
    expect(await get().createTask({ clientTaskId: 'x', title: 'n' })).toMatchObject({ id: 'n' });
    expect(get().tasksOpen[c]!.map((t) => t.id)).toEqual(['n', 'a']);
    expect(get().tasksState[c]).toBe('idle');

    api.createTask.mockRejectedValueOnce(new ApiError(409, 'TASK_LIMIT_CONV', 'limit'));
    expect(await get().createTask({ clientTaskId: 'y', title: 'm' })).toBeNull();
    expect(get().toast).toBe('This chat has reached its open task limit');
  });

  it('a patch replaces the task in its list and in my tasks; an empty title is refused', async () => {
    const c = freshConv();
    loaded(c, [task('a'), task('b')]);
    store.setState({ myTasksRole: 'creator' });
    api.patchTask.mockResolvedValueOnce(task('b', { title: 'renamed' }));
    await get().patchTask(c, 'b', { title: 'renamed' });
    expect(get().tasksOpen[c]!.map((t) => t.title)).toEqual(['a', 'renamed']);
    expect(get().myTasks!.map((t) => t.title)).toEqual(['renamed', 'a']);

    api.patchTask.mockRejectedValueOnce(new ApiError(400, 'VALIDATION_FAILED', 'title'));
    expect(await get().patchTask(c, 'b', { title: '' })).toBeNull();
    expect(get().toast).toBe('Invalid value — not saved');
  });

  it.each([
    [new ApiError(409, 'TASK_LIMIT_CONV', ''), 'This chat has reached its open task limit'],
    [new ApiError(404, 'NOT_FOUND', ''), 'Task not found'],
    [new ApiError(500, 'INTERNAL', ''), 'Could not create the task'],
    [new TypeError('fetch failed'), 'You are offline — task actions are unavailable right now'],
  ])('taskErrorText %s', (error, want) => {
    expect(taskErrorText(error, 'chat:tasks.createFailed')).toBe(want);
  });
});

describe('list helpers', () => {
  const lists = (open?: Task[], done?: Task[]) => ({
    tasksOpen: (open ? { c: open } : {}) as Record<string, Task[]>,
    tasksDone: (done ? { c: done } : {}) as Record<string, Task[]>,
  });
  const ids = (l: { tasksOpen: Record<string, Task[]>; tasksDone: Record<string, Task[]> }) => [
    l.tasksOpen.c?.map((t) => t.id),
    l.tasksDone.c?.map((t) => t.id),
  ];

  it.each([
    [
      'done into loaded lists',
      lists([task('a'), task('b')], []),
      task('a', { status: 'done' }),
      [['b'], ['a']],
    ],
    ['reopened into loaded lists', lists([task('b')], [task('a')]), task('a'), [['a', 'b'], []]],
    ['done with nothing loaded', lists(), task('a', { status: 'done' }), [undefined, undefined]],
    ['reopened with nothing loaded', lists(), task('a'), [undefined, undefined]],
    ['reopened with only the done list loaded', lists(undefined, [task('a')]), task('a'), [undefined, []]],
  ])('moveTaskBetweenLists: %s', (_name, state, t, want) => {
    expect(ids(moveTaskBetweenLists(state, 'c', t))).toEqual(want);
  });

  it.each([
    [
      'assignee role takes my assignment',
      'assignee',
      false,
      task('t', { assignee: { userId: 'u-me' } }),
      ['t', 'x'],
    ],
    [
      'assignee role drops a task assigned elsewhere',
      'assignee',
      false,
      task('t', { assignee: { userId: 'u-b' } }),
      ['x'],
    ],
    ['creator role takes my task', 'creator', false, task('t'), ['t', 'x']],
    ['done tasks leave unless shown', 'creator', false, task('t', { status: 'done' }), ['x']],
    ['done tasks stay when shown', 'creator', true, task('t', { status: 'done' }), ['t', 'x']],
  ] as const)('applyToMyTasks: %s', (_name, role, showDone, t, want) => {
    const state = {
      me: { userId: 'u-me' },
      myTasksRole: role,
      myTasksShowDone: showDone,
      myTasks: [task('x'), task('t')],
    };
    expect(applyToMyTasks(state, t)!.map((x) => x.id)).toEqual(want);
    expect(applyToMyTasks({ ...state, myTasks: null }, t)).toBeNull();
  });
});

describe('the tasks panel and the popover', () => {
  it('opening on a task deleted meanwhile raises the notice and leaves no highlight', async () => {
    const c = freshConv();
    api.convTasks.mockResolvedValue({ items: [task('other')] });
    const selectChat = vi.fn((id: string) => store.setState({ sel: id }));
    store.setState({ selectChat, tab: 'tasks' });
    get().openTasksPanel(c, 'gone');
    expect(selectChat).toHaveBeenCalledWith(c);
    expect(get()).toMatchObject({
      tab: 'chats',
      detailOpen: true,
      detailInitialTab: 'tasks',
      detailTabNonce: 1,
    });
    expect(get().taskHighlight).toEqual({ taskId: 'gone', nonce: 1 });
    await flush();
    expect(get().taskGoneNotice).toBe(1);
    expect(get().taskHighlight).toBeNull();

    get().openTasksPanel(c, 'other');
    await flush();
    expect(get().taskHighlight).toEqual({ taskId: 'other', nonce: 1 });
    expect(get().taskGoneNotice).toBe(1);
  });

  it('a new task for the open chat opens the popover centred near the top', () => {
    store.setState({ sel: 'c1' });
    vi.stubGlobal('innerWidth', 1001);
    get().newTaskForSelected();
    const p = get().taskPopover!;
    expect(p).toMatchObject({ convId: 'c1', pos: { x: 351, y: 120 }, initialTitle: '' });
    expect(p.clientTaskId).toMatch(/^[0-9a-f-]{36}$/);
    vi.stubGlobal('innerWidth', 200);
    get().newTaskForSelected();
    expect(get().taskPopover!.pos.x).toBe(16);
    vi.unstubAllGlobals();
  });
});

describe('my tasks', () => {
  it('switching the role while a page loads shows only the new role’s tasks', async () => {
    const answers = { assignee: deferred<Page>(), creator: deferred<Page>() };
    api.meTasks.mockImplementation(async (q: { role: 'assignee' | 'creator' }) => answers[q.role].promise);
    const first = get().fetchMyTasks();
    await flush();
    get().setMyTasksRole('creator');
    answers.assignee.resolve({ items: [task('assigned-to-me')] });
    await flush();
    expect(get().myTasks).toBeNull();
    answers.creator.resolve({ items: [task('created-by-me')], nextCursor: 'n2' });
    await first;
    await flush();
    expect(get().myTasks!.map((t) => t.id)).toEqual(['created-by-me']);
    expect(get().myTasksCursor).toBe('n2');
    expect(get().myTasksState).toBe('idle');
    expect(api.meTasks.mock.calls.map(([q]) => [q.role, q.status])).toEqual([
      ['assignee', 'open'],
      ['creator', 'open'],
    ]);
  });

  it('an invalidation refreshes my tasks on the tasks tab and marks them stale elsewhere', async () => {
    store.setState({ myTasks: [], tab: 'chats' });
    get().invalidateConvTasks(freshConv());
    expect(get().myTasksStale).toBe(true);
    await get().fetchMyTasks();
    expect(api.meTasks).toHaveBeenCalledTimes(1);
    expect(get().myTasksStale).toBe(false);
    store.setState({ tab: 'tasks' });
    get().invalidateConvTasks(freshConv());
    await flush();
    expect(api.meTasks).toHaveBeenCalledTimes(2);
  });
});

describe('counts and the seen time', () => {
  it('the first counts after a sign-in take the server time as seen, so the badge is 0', async () => {
    api.meTaskCounts.mockResolvedValueOnce({ serverTime: '2026-03-20T09:59:00.000Z', changedSince: 7 });
    await get().fetchTaskCounts();
    expect(api.meTaskCounts).toHaveBeenCalledWith(undefined);
    expect(get().tasksSeenAt).toBe('2026-03-20T09:59:00.000Z');
    expect(localStorage.getItem('velmora.tasksSeenAt')).toBe('2026-03-20T09:59:00.000Z');
    expect(changedSinceCount(get().taskCounts, get().tasksSeenAt)).toBe(0);

    api.meTaskCounts.mockResolvedValueOnce({ serverTime: '2026-03-20T10:05:00.000Z', changedSince: 2 });
    await get().fetchTaskCounts();
    expect(api.meTaskCounts).toHaveBeenLastCalledWith('2026-03-20T09:59:00.000Z');
    expect(changedSinceCount(get().taskCounts, get().tasksSeenAt)).toBe(2);
  });

  it('looking at the tasks tab advances the seen time and zeroes the badge', async () => {
    store.setState({
      tab: 'tasks',
      tasksSeenAt: '2026-03-20T09:00:00.000Z',
      taskCounts: {
        serverTime: '2026-03-20T09:30:00.000Z',
        changedSince: 3,
        since: '2026-03-20T09:00:00.000Z',
      },
    });
    get().markTasksSeen();
    expect(get().tasksSeenAt).toBe('2026-03-20T09:30:00.000Z');
    expect(get().taskCounts!.changedSince).toBe(0);
    await vi.advanceTimersByTimeAsync(400);
    expect(api.meTaskCounts).toHaveBeenCalledTimes(1);
  });

  it('nothing is marked seen while locked or unfocused; counts bunch into one request', async () => {
    const counts = {
      serverTime: '2026-03-20T09:30:00.000Z',
      changedSince: 3,
      since: '2026-03-20T09:00:00.000Z',
    };
    store.setState({
      tab: 'tasks',
      tasksSeenAt: '2026-03-20T09:00:00.000Z',
      taskCounts: counts,
      locked: true,
    });
    get().markTasksSeen();
    store.setState({ locked: false, windowFocused: false });
    get().markTasksSeen();
    expect(get().tasksSeenAt).toBe('2026-03-20T09:00:00.000Z');
    for (let i = 0; i < 5; i++) get().scheduleTaskCounts();
    await vi.advanceTimersByTimeAsync(399);
    expect(api.meTaskCounts).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.meTaskCounts).toHaveBeenCalledTimes(1);
  });
});
