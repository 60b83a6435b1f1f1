import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatItem } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore, type Task } from '../../store';
import { MyTasksTab } from './MyTasksTab';
import { inTurkish } from './testTurkish';

beforeAll(inTurkish);

const chats: ChatItem[] = [
  { id: 'c1', type: 'group', name: 'Satış', initials: 'S', group: true, last: '', time: '' },
  {
    id: 'c2',
    type: 'direct',
    name: 'Ayşe',
    initials: 'A',
    group: false,
    peerUserId: 'u-ayse',
    last: '',
    time: '',
  },
];
const task = (id: string, conversationId: string, over: Partial<Task> = {}): Task => ({
  id,
  conversationId,
  title: `Görev ${id}`,
  status: 'open',
  dueDate: null,
  createdAt: '2026-06-01T08:00:00.000Z',
  assignee: { userId: 'me', assignedBy: 'me' },
  ...over,
});
// Shown order: t1, t2 (Satış, dated), t3 (Ayşe).
const tasks = [
  task('t1', 'c1', { dueDate: '2026-06-06' }),
  task('t3', 'c2', { dueDate: '2026-06-09', description: 'Kısa not' }),
  task('t2', 'c1', { dueDate: '2026-06-07' }),
];
const initial = appStore.getState();
let setTaskStatus: ReturnType<typeof vi.fn>;
let patchTask: ReturnType<typeof vi.fn>;
let openTasksPanel: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date(2026, 5, 5, 10));
  setTaskStatus = vi.fn(async (_c: string, id: string) => {
    appStore.setState((s) => ({ myTasks: (s.myTasks ?? []).filter((t) => t.id !== id) }));
    return true;
  });
  patchTask = vi.fn(async () => null);
  openTasksPanel = vi.fn();
  appStore.setState({
    tenant: { slug: 'acme', policies: { tasksEnabled: true } },
    me: { userId: 'me' },
    authed: true,
    chats,
    conn: 'connected',
    myTasks: tasks,
    myTasksState: 'idle',
    fetchMyTasks: vi.fn(async () => {}),
    markTasksSeen: vi.fn(),
    setTaskStatus: setTaskStatus as never,
    patchTask: patchTask as never,
    openTasksPanel: openTasksPanel as never,
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  appStore.setState(initial, true);
});

const show = () =>
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 60 }}>
      <ThemeProvider>
        <MyTasksTab />
      </ThemeProvider>
    </VirtuosoMockContext.Provider>,
  );
const press = (key: string, target: Element | Window = window, extra = {}) =>
  act(() => void fireEvent.keyDown(target, { key, ...extra }));
const selected = () => document.querySelector('[aria-current="true"]')?.getAttribute('data-task-id') ?? null;
const shown = () =>
  [...document.querySelectorAll('[data-testid="my-task"],[data-testid="my-task-ghost"]')].map(
    (el) => el.getAttribute('data-task-id') ?? 'ghost',
  );

describe('MyTasksTab keys', () => {
  it('ArrowUp with nothing selected takes the last task; ArrowDown at the last stays; j and k step', () => {
    show();
    expect(shown()).toEqual(['t1', 't2', 't3']);
    press('ArrowUp');
    expect(selected()).toBe('t3');
    press('ArrowDown');
    expect(selected()).toBe('t3');
    press('k');
    press('k');
    press('k');
    expect(selected()).toBe('t1');
    press('j');
    expect(selected()).toBe('t2');
  });

  it('Space completes the selected task, selects the next, and a ghost holds its place for 5 s', async () => {
    show();
    press('j');
    press(' ');
    expect(selected()).toBe('t2');
    await act(async () => void vi.advanceTimersByTime(300));
    expect(setTaskStatus).toHaveBeenCalledWith('c1', 't1', 'done');
    expect(shown()).toEqual(['ghost', 't2', 't3']);
    await act(async () => void vi.advanceTimersByTime(5_000));
    expect(shown()).toEqual(['t2', 't3']);
  });

  it('Enter opens the selected task in its conversation', () => {
    show();
    press('ArrowUp');
    press('Enter');
    expect(openTasksPanel).toHaveBeenCalledWith('c2', 't3');
  });

  it('keys do nothing while a confirmation is open or the app is locked', () => {
    appStore.setState({ confirm: { title: '', body: '', actionLabel: '', onConfirm: () => {} } });
    show();
    press('j');
    expect(selected()).toBeNull();
    act(() => appStore.setState({ confirm: null, locked: true }));
    press('j');
    expect(selected()).toBeNull();
  });

  it('n opens and closes the selected task note only when it has one', () => {
    show();
    press('ArrowUp');
    press('n');
    expect(screen.getByTestId('my-task-note').dataset.expanded).toBe('true');
    press('N');
    expect(screen.getByTestId('my-task-note').dataset.expanded).toBeUndefined();
  });
});

describe('MyTasksTab note field', () => {
  const openNote = () => {
    show();
    const card = document.querySelector('[data-task-id="t3"]')!;
    fireEvent.mouseEnter(card);
    fireEvent.click(screen.getByLabelText('Notu düzenle'));
    return screen.getByPlaceholderText('Ayrıntı ekleyin…') as HTMLTextAreaElement;
  };

  it('typing "j" in the note moves nothing', () => {
    const field = openNote();
    press('j', field);
    expect(selected()).toBeNull();
  });

  it('Escape leaves a changed note without saving', () => {
    const field = openNote();
    fireEvent.change(field, { target: { value: 'Yeni not' } });
    press('Escape', field);
    expect(screen.queryByPlaceholderText('Ayrıntı ekleyin…')).toBeNull();
    expect(patchTask).not.toHaveBeenCalled();
  });

  it.each([
    ['Ctrl+Enter', { ctrlKey: true }],
    ['Cmd+Enter', { metaKey: true }],
  ])('%s leaves and saves the trimmed note', (_, mods) => {
    const field = openNote();
    fireEvent.change(field, { target: { value: '  Yeni not  ' } });
    press('Enter', field, mods);
    expect(patchTask).toHaveBeenCalledWith('c2', 't3', { description: 'Yeni not' });
  });

  it('leaving an emptied note saves null, leaving an unchanged one saves nothing', () => {
    let field = openNote();
    fireEvent.blur(field);
    expect(patchTask).not.toHaveBeenCalled();
    cleanup();
    field = openNote();
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.blur(field);
    expect(patchTask).toHaveBeenCalledWith('c2', 't3', { description: null });
  });
});
