import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider } from '../../resources/theme';
import { appStore } from '../../store';
import { monthCells } from './DueDatePicker';
import { NewTaskPopover } from './NewTaskPopover';
import { inTurkish } from './testTurkish';

beforeAll(inTurkish);

const initial = appStore.getState();
let createTask: ReturnType<typeof vi.fn>;

beforeEach(() => {
  createTask = vi.fn(async () => ({ id: 't1' }));
  appStore.setState({
    tenant: { slug: 'acme', policies: { tasksEnabled: true } },
    me: { userId: 'me', name: 'Ben Kendim' },
    chats: [
      {
        id: 'c1',
        type: 'direct',
        name: 'Ayşe Demir',
        initials: 'AD',
        group: false,
        peerUserId: 'u-ayse',
        last: '',
        time: '',
      },
    ],
    conn: 'connected',
    createTask: createTask as never,
    fetchMembers: vi.fn(async () => {}),
    taskPopover: { convId: 'c1', clientTaskId: 'req-1', pos: { x: 10, y: 10 }, initialTitle: '' },
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  appStore.setState(initial, true);
});

const show = () =>
  render(
    <ThemeProvider>
      <NewTaskPopover />
    </ThemeProvider>,
  );
const dueChips = () => {
  const picker = screen.getByText('Tarih seç');
  return [...picker.parentElement!.querySelectorAll('button')]
    .map((b) => b.textContent)
    .filter((t) => t !== 'Tarih seç');
};

describe('NewTaskPopover', () => {
  // 2026-06-01 is a Monday.
  it.each([
    [1, 'Pzt', ['Bugün', 'Yarın', 'Bu hafta · Cum', 'Gelecek hafta · Pzt']],
    [2, 'Sal', ['Bugün', 'Yarın', 'Bu hafta · Cum', 'Gelecek hafta · Pzt']],
    [3, 'Çar', ['Bugün', 'Yarın', 'Bu hafta · Cum', 'Gelecek hafta · Pzt']],
    [4, 'Per', ['Bugün', 'Yarın', 'Bu hafta · Cum', 'Gelecek hafta · Pzt']],
    [5, 'Cum', ['Bugün', 'Yarın', 'Gelecek hafta · Pzt']],
    [6, 'Cmt', ['Bugün', 'Yarın', 'Gelecek hafta · Pzt']],
    [7, 'Paz', ['Bugün', 'Yarın', 'Gelecek hafta · Pzt']],
  ])('the due chips of June %i (%s)', (date, _, want) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 5, date, 10));
    show();
    expect(dueChips()).toEqual(want);
  });

  it('on a Sunday next week is the next day', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 5, 7, 10));
    show();
    fireEvent.change(screen.getByPlaceholderText('Ne yapılması gerekiyor?'), { target: { value: 'Rapor' } });
    fireEvent.click(screen.getByText('Gelecek hafta · Pzt'));
    fireEvent.keyDown(screen.getByPlaceholderText('Ne yapılması gerekiyor?'), { key: 'Enter' });
    expect(createTask).toHaveBeenCalledWith({ clientTaskId: 'req-1', title: 'Rapor', dueDate: '2026-06-08' });
  });

  it('a double Enter creates one task, and the popover closes when it is made', async () => {
    let finish!: (v: unknown) => void;
    createTask.mockImplementation(() => new Promise((r) => (finish = r)));
    show();
    const field = screen.getByPlaceholderText('Ne yapılması gerekiyor?');
    fireEvent.change(field, { target: { value: '  Sunumu gönder  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(createTask).toHaveBeenCalledTimes(1);
    expect(createTask.mock.calls[0][0]).toMatchObject({ title: 'Sunumu gönder' });
    await act(async () => finish({ id: 't1' }));
    expect(appStore.getState().taskPopover).toBeNull();
  });

  it.each(['flash', 'reconnecting', 'offline'] as const)(
    'while the connection is %s nothing is created',
    (conn) => {
      appStore.setState({ conn });
      show();
      const field = screen.getByPlaceholderText('Ne yapılması gerekiyor?');
      fireEvent.change(field, { target: { value: 'Rapor' } });
      fireEvent.keyDown(field, { key: 'Enter' });
      fireEvent.click(screen.getByText('Görev oluştur'));
      expect(createTask).not.toHaveBeenCalled();
      expect(screen.getByRole('note')).toBeTruthy();
    },
  );

  it('a failed create keeps the popover and its text; Shift+Enter creates nothing', async () => {
    createTask.mockResolvedValue(null);
    show();
    const field = screen.getByPlaceholderText('Ne yapılması gerekiyor?') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Rapor' } });
    fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(createTask).not.toHaveBeenCalled();
    await act(async () => void fireEvent.keyDown(field, { key: 'Enter' }));
    expect(appStore.getState().taskPopover).not.toBeNull();
    expect(field.value).toBe('Rapor');
  });
});

describe('DueDatePicker', () => {
  it.each([
    // June 2026 begins on a Monday, February 2026 on a Sunday: weeks start on Monday.
    [2026, 5, 0, 30],
    [2026, 1, 6, 28],
  ])('%i-%i has %i leading blanks and %i days', (y, m, blanks, days) => {
    const cells = monthCells(y, m);
    expect([cells.filter((c) => c === null).length, cells.filter(Boolean).length]).toEqual([blanks, days]);
    expect(cells[blanks]?.getDay()).toBe(blanks === 0 ? 1 : 0);
  });

  it('a day picked in the calendar becomes the due date and closes it', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 5, 5, 10));
    show();
    fireEvent.click(screen.getByText('Tarih seç'));
    fireEvent.click(screen.getByTestId('due-picker').querySelector('[data-date="2026-06-19"]')!);
    expect(screen.queryByTestId('due-picker')).toBeNull();
    const field = screen.getByPlaceholderText('Ne yapılması gerekiyor?');
    fireEvent.change(field, { target: { value: 'Rapor' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(createTask.mock.calls[0][0]).toMatchObject({ dueDate: '2026-06-19' });
  });
});
