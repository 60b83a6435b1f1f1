import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatItem } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore, type Task } from '../../store';
import { ConversationTasks } from './ConversationTasks';
import { TaskStrip } from './TaskStrip';
import { inTurkish } from './testTurkish';

beforeAll(inTurkish);

const chat: ChatItem = {
  id: 'c1',
  type: 'group',
  name: 'Satış',
  initials: 'S',
  group: true,
  last: '',
  time: '',
};
const other: ChatItem = { ...chat, id: 'c2', name: 'Destek' };
const task = (id: string, over: Partial<Task> = {}): Task => ({
  id,
  conversationId: 'c1',
  title: `Görev ${id}`,
  status: 'open',
  dueDate: null,
  createdAt: '2026-06-01T08:00:00.000Z',
  ...over,
});
const initial = appStore.getState();
let setTaskStatus: ReturnType<typeof vi.fn>;

// Moves the task between the lists as the store would once the server agrees.
function movingStatus(ok = true) {
  return vi.fn(async (convId: string, id: string, to: 'open' | 'done') => {
    if (!ok) return false;
    const s = appStore.getState();
    const all = [...(s.tasksOpen[convId] ?? []), ...(s.tasksDone[convId] ?? [])];
    const t = {
      ...all.find((x) => x.id === id)!,
      status: to,
      completedAt: to === 'done' ? new Date().toISOString() : null,
    };
    appStore.setState({
      tasksOpen: {
        [convId]: [...(s.tasksOpen[convId] ?? []).filter((x) => x.id !== id), ...(to === 'open' ? [t] : [])],
      },
      tasksDone: {
        [convId]: [...(to === 'done' ? [t] : []), ...(s.tasksDone[convId] ?? []).filter((x) => x.id !== id)],
      },
    });
    return true;
  });
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  vi.setSystemTime(new Date(2026, 5, 5, 10));
  setTaskStatus = movingStatus();
  appStore.setState({
    tenant: { slug: 'acme', policies: { tasksEnabled: true } },
    me: { userId: 'me' },
    chats: [chat, other],
    conn: 'connected',
    tasksOpen: { c1: [task('a', { dueDate: '2026-06-05' }), task('b')] },
    tasksDone: { c1: [] },
    fetchConvTasks: vi.fn(async () => {}),
    fetchDoneTasks: vi.fn(async () => {}),
    refreshTask: vi.fn(async () => {}),
    setTaskStatus: setTaskStatus as never,
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  appStore.setState(initial, true);
});

const wrap = (node: React.ReactNode) => render(<ThemeProvider>{node}</ThemeProvider>);
const cards = () => screen.queryAllByTestId('task-card').map((c) => c.getAttribute('data-task-id'));
const listed = () =>
  [
    ...screen
      .getByTestId('conversation-tasks')
      .querySelectorAll('[data-testid="task-card"],[data-testid="task-undo"]'),
  ].map((el) => el.getAttribute('data-task-id') ?? 'undo');

describe('ConversationTasks', () => {
  it('fades a completed card for 300 ms, then offers undo for 5 s at its old place', async () => {
    wrap(<ConversationTasks chat={chat} />);
    expect(cards()).toEqual(['a', 'b']);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Görevi tamamla: Görev a' }));
    const card = screen.getAllByTestId('task-card')[0];
    expect(card.style.opacity).toBe('0');
    await act(async () => void vi.advanceTimersByTime(299));
    expect(setTaskStatus).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(setTaskStatus).toHaveBeenCalledWith('c1', 'a', 'done');
    expect(listed()).toEqual(['undo', 'b']);
    expect(screen.getByTestId('task-undo').textContent).toContain('Görev tamamlandı');
    await act(async () => void vi.advanceTimersByTime(4_999));
    expect(screen.queryByTestId('task-undo')).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('task-undo')).toBeNull();
  });

  it('undo reopens the task and it is back in its place; the done list shows it first meanwhile', async () => {
    appStore.setState({
      tasksDone: { c1: [task('old', { status: 'done', completedAt: '2026-06-04T08:00:00.000Z' })] },
    });
    wrap(<ConversationTasks chat={chat} />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Görevi tamamla: Görev b' }));
    await act(async () => void vi.advanceTimersByTime(300));
    expect(listed()).toEqual(['a', 'undo']);
    fireEvent.click(screen.getByText(/TAMAMLANAN/));
    expect(cards()).toEqual(['a', 'b', 'old']);
    await act(async () => void fireEvent.click(screen.getByText('Geri al')));
    expect(setTaskStatus).toHaveBeenLastCalledWith('c1', 'b', 'open');
    expect(listed().slice(0, 2)).toEqual(['a', 'b']);
  });

  it('offline the checkbox does nothing: no fade, no request', async () => {
    appStore.setState({ conn: 'flash' });
    wrap(<ConversationTasks chat={chat} />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Görevi tamamla: Görev a' }));
    expect(screen.getAllByTestId('task-card')[0].style.opacity).toBe('1');
    await act(async () => void vi.advanceTimersByTime(1_000));
    expect(setTaskStatus).not.toHaveBeenCalled();
  });

  it('a refused completion makes no undo offer', async () => {
    appStore.setState({ setTaskStatus: movingStatus(false) as never });
    wrap(<ConversationTasks chat={chat} />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Görevi tamamla: Görev a' }));
    await act(async () => void vi.advanceTimersByTime(300));
    expect(screen.queryByTestId('task-undo')).toBeNull();
    expect(cards()).toEqual(['a', 'b']);
  });

  it('highlights a card for 4 s, then clears the highlight; a gone task shows its notice for 3 s', async () => {
    const clearTaskHighlight = vi.fn();
    appStore.setState({ taskHighlight: { taskId: 'b', nonce: 1 }, clearTaskHighlight });
    wrap(<ConversationTasks chat={chat} />);
    const b = () => screen.getAllByTestId('task-card')[1];
    expect(b().getAttribute('data-highlight')).toBe('true');
    await act(async () => void vi.advanceTimersByTime(3_999));
    expect(clearTaskHighlight).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(clearTaskHighlight).toHaveBeenCalledTimes(1);
    expect(b().getAttribute('data-highlight')).toBeNull();

    act(() => appStore.setState({ taskGoneNotice: appStore.getState().taskGoneNotice + 1 }));
    expect(screen.getByRole('status').textContent).toBe('Bu görev silindi');
    await act(async () => void vi.advanceTimersByTime(3_000));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a failed first load offers a forced retry', () => {
    appStore.setState({ tasksOpen: {}, tasksState: { c1: 'error' } });
    wrap(<ConversationTasks chat={chat} />);
    fireEvent.click(screen.getByText('Yeniden dene'));
    expect(appStore.getState().fetchConvTasks).toHaveBeenLastCalledWith('c1', { force: true });
  });
});

describe('TaskStrip', () => {
  it('shows nothing without open tasks and the count, lead title and due chip once one exists', async () => {
    appStore.setState({ tasksOpen: { c1: [] } });
    wrap(<TaskStrip chat={chat} />);
    expect(screen.queryByTestId('task-strip')).toBeNull();
    act(() =>
      appStore.setState({ tasksOpen: { c1: [task('n', { title: 'İlk görev', dueDate: '2026-06-05' })] } }),
    );
    const strip = screen.getByTestId('task-strip');
    expect(strip.textContent).toContain('Görevler · 1');
    expect(strip.textContent).toContain('İlk görev');
    expect(screen.getByTestId('due-chip').textContent).toBe('Bugün');
  });

  it('asks for the tasks after the frame and a pause, and a change of conversation cancels the pending ask', async () => {
    const fetch = appStore.getState().fetchConvTasks as ReturnType<typeof vi.fn>;
    const view = wrap(<TaskStrip chat={chat} />);
    await act(async () => void vi.advanceTimersByTime(20));
    view.rerender(
      <ThemeProvider>
        <TaskStrip chat={other} />
      </ThemeProvider>,
    );
    await act(async () => void vi.advanceTimersByTime(2_000));
    expect(fetch.mock.calls).toEqual([['c2']]);
  });
});
