import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { lang } from '../../resources/presenters/testI18n';
import { vi } from 'vitest';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const m = await import('./tasks');
type T = import('./tasks').TaskRecord;

const prevTz = process.env.TZ;
beforeAll(() => {
  // A zone with daylight saving: 29 March 2026 has 23 hours, 25 October 2026 has 25.
  process.env.TZ = 'Europe/Berlin';
});
afterAll(() => {
  process.env.TZ = prevTz;
});
afterEach(() => {
  lang.current = 'tr';
  localStorage.clear();
});

const day = (key: string, hour = 10) => {
  const d = m.parseDateKey(key)!;
  d.setHours(hour);
  return d;
};

describe('gate, kinds and reasons', () => {
  it.each([
    [{ tasksEnabled: true }, true],
    [{ tasksEnabled: 'true' }, false],
    [{ tasksEnabled: 1 }, false],
    [{}, false],
    [null, false],
  ])('tasksEnabled %j → %s', (policies, want) => {
    expect(m.isTasksEnabled(policies)).toBe(want);
  });

  it('knows the task kinds and sync reasons and nothing else', () => {
    expect(m.isTaskSystemKind('task_reopened')).toBe(true);
    expect(m.isTaskSystemKind('group_renamed')).toBe(false);
    expect(m.isTaskSyncReason('missed_while_offline')).toBe(true);
    expect(m.isTaskSyncReason('')).toBe(false);
    expect(m.isTaskSyncReason(undefined)).toBe(false);
    expect(m.isTaskSyncReason('reconnect')).toBe(false);
  });
});

describe('date keys', () => {
  it.each([
    ['2026-03-14', '2026-03-14'],
    // Not range-checked: the local calendar rolls the day over.
    ['2026-02-30', '2026-03-02'],
    ['2028-02-30', '2028-03-01'],
    ['2026-13-01', '2027-01-01'],
  ])('%s parses to the local day %s', (key, want) => {
    const d = m.parseDateKey(key)!;
    expect(d.getHours()).toBe(0);
    expect(m.toDateKey(d)).toBe(want);
  });

  it.each([
    '2026-3-14',
    '2026-03-4',
    '26-03-14',
    '2026-03-14T00:00',
    '2026/03/14',
    'abcd-ef-gh',
    '',
    null,
    20260314,
  ])('refuses %j', (key) => {
    expect(m.parseDateKey(key)).toBeNull();
  });

  it.each([
    // Across the spring change (23 h) and the autumn change (25 h) one calendar day is one day.
    ['2026-03-29', '2026-03-28T23:30:00+01:00', 1],
    ['2026-03-30', '2026-03-29T00:10:00+01:00', 1],
    ['2026-10-26', '2026-10-25T00:10:00+02:00', 1],
    ['2026-10-25', '2026-10-25T23:50:00+01:00', 0],
    ['2026-03-20', '2026-03-30T12:00:00+02:00', -10],
  ])('daysUntil %s from %s is %d', (key, now, want) => {
    expect(m.daysUntil(key, new Date(now))).toBe(want);
  });

  it('daysUntil without a valid key is null; dateKeyPlus crosses months', () => {
    expect(m.daysUntil(null, new Date())).toBeNull();
    expect(m.daysUntil('2026-3-1', new Date())).toBeNull();
    expect(m.dateKeyPlus(day('2026-03-28'), 4)).toBe('2026-04-01');
  });
});

describe('due shortcuts', () => {
  // 2026-03-16 is a Monday.
  it.each([
    ['Sunday', '2026-03-15', null, '2026-03-16'],
    ['Monday', '2026-03-16', '2026-03-20', '2026-03-23'],
    ['Thursday', '2026-03-19', '2026-03-20', '2026-03-23'],
    ['Friday', '2026-03-20', null, '2026-03-23'],
    ['Saturday', '2026-03-21', null, '2026-03-23'],
  ])('%s', (_name, today, thisWeek, nextWeek) => {
    const now = day(today, 23);
    const got = Object.fromEntries(m.dueShortcuts(now).map((s) => [s.kind, s.dueDate]));
    expect(got.today).toBe(today);
    expect(got.tomorrow).toBe(m.dateKeyPlus(now, 1));
    expect(got.thisWeek ?? null).toBe(thisWeek);
    expect(got.nextWeek).toBe(nextWeek);
  });

  it('on a Friday offers today, tomorrow and next week three days ahead', () => {
    const now = day('2026-03-20');
    const list = m.dueShortcuts(now);
    expect(list.map((s) => s.kind)).toEqual(['today', 'tomorrow', 'nextWeek']);
    expect(m.daysUntil(list[2].dueDate, now)).toBe(3);
  });

  it('labels the week shortcuts with the weekday in the interface language', () => {
    lang.current = 'en';
    expect(m.dueShortcutLabel({ kind: 'nextWeek', dueDate: '2026-03-23' })).toBe(
      'chat:tasks.dueNextWeek{"gun":"Mon"}',
    );
    lang.current = 'tr';
    expect(m.dueShortcutLabel({ kind: 'thisWeek', dueDate: '2026-03-20' })).toBe(
      'chat:tasks.dueThisWeek{"gun":"Cum"}',
    );
    expect(m.dueShortcutLabel({ kind: 'today', dueDate: '2026-03-20' })).toBe('Bugün');
  });
});

describe('dueLabel', () => {
  const now = day('2026-03-16');
  it.each([
    ['2026-03-13', 'chat:tasks.overdueDays{"gun":3}', 'danger'],
    ['2026-03-16', 'Today', 'brand'],
    ['2026-03-17', 'chat:tasks.tomorrow', 'text2'],
    ['2026-03-23', 'Mon', 'text2'],
    ['2026-03-24', 'Mar 24', 'text2'],
  ])('%s → %s', (key, text, tone) => {
    lang.current = 'en';
    expect(m.dueLabel(key, now)).toEqual({ text, tone });
  });

  it('uses the locale of the interface language and gives null without a date', () => {
    lang.current = 'fr';
    expect(m.dueLabel('2026-04-02', now)?.text).toBe('2 avr.');
    lang.current = 'de';
    expect(m.dueLabel('2026-04-02', now)?.text).toBe('Apr 2');
    expect(m.dueLabel(null, now)).toBeNull();
    expect(m.dueLabel('soon', now)).toBeNull();
  });
});

describe('titles', () => {
  const words = (blankAt: number) => 'a'.repeat(blankAt) + ' ' + 'b'.repeat(199 - blankAt);
  it.each([
    ['a blank before half the limit is ignored', words(30), words(30).slice(0, 80) + '…'],
    ['a blank after half the limit is where it cuts', words(60), 'a'.repeat(60) + '…'],
    ['a blank at exactly half cuts', words(40), 'a'.repeat(40) + '…'],
    ['short text is only trimmed', '  buy milk  ', 'buy milk'],
    ['exactly the limit stays', 'x'.repeat(80), 'x'.repeat(80)],
  ])('%s', (_name, text, want) => {
    expect(m.truncateTitle(text)).toBe(want);
  });

  it('never splits a character made of two code units', () => {
    const text = 'x'.repeat(79) + '😀' + 'y'.repeat(10);
    expect(m.truncateTitle(text)).toBe('x'.repeat(79) + '😀…');
  });

  it.each([
    [{ kind: 'text', text: '  first line\nsecond' }, 'first line'],
    [{ kind: 'file', fileName: '  report.pdf ' }, 'report.pdf'],
    [{ kind: 'image', caption: 'look\nhere' }, 'look'],
    [{ kind: 'image', caption: null }, ''],
    [{ kind: 'voice' }, ''],
  ] as const)('suggests %j → %j', (source, want) => {
    expect(m.suggestTaskTitle(source as import('./tasks').TitleSource)).toBe(want);
  });
});

describe('assignees', () => {
  it('lists me, the suggestion, then the peer or the members, without repeats or empties', () => {
    expect(
      m.assigneeCandidates({
        meUserId: 'me',
        suggestUserId: 'b',
        group: true,
        memberUserIds: ['a', 'me', '', 'b', 'c'],
      }),
    ).toEqual([
      { userId: 'me', source: 'me' },
      { userId: 'b', source: 'suggest' },
      { userId: 'a', source: 'member' },
      { userId: 'c', source: 'member' },
    ]);
    expect(m.assigneeCandidates({ meUserId: 'me', suggestUserId: 'p', peerUserId: 'p' })).toEqual([
      { userId: 'me', source: 'me' },
      { userId: 'p', source: 'suggest' },
    ]);
  });

  it.each([
    [null, { kind: 'unassigned' }],
    [
      { userId: 'a', assignedBy: 'a' },
      { kind: 'single', userId: 'a' },
    ],
    [{ userId: 'a' }, { kind: 'single', userId: 'a' }],
    [
      { userId: 'a', assignedBy: 'b' },
      { kind: 'pair', fromId: 'b', toId: 'a' },
    ],
  ])('assignee %j shows as %j', (assignee, want) => {
    expect(m.assigneeView({ id: 't', assignee })).toEqual(want);
  });
});

describe('orders and grouping', () => {
  const t = (id: string, over: Partial<T> = {}): T => ({ id, status: 'open', conversationId: 'c1', ...over });

  it('puts dated tasks first, earlier dates first, then the newer creation', () => {
    const list = [
      t('none-old', { createdAt: '2026-01-01T00:00:00Z' }),
      t('late', { dueDate: '2026-05-01' }),
      t('none-new', { createdAt: '2026-02-01T00:00:00Z' }),
      t('early-old', { dueDate: '2026-04-01', createdAt: '2026-01-01T00:00:00Z' }),
      t('early-new', { dueDate: '2026-04-01', createdAt: '2026-01-02T00:00:00Z' }),
    ];
    expect(m.sortOpenTasks(list).map((x) => x.id)).toEqual([
      'early-new',
      'early-old',
      'late',
      'none-new',
      'none-old',
    ]);
    expect(list[0].id).toBe('none-old');
  });

  it('orders done tasks by completion, else update, else creation, newest first', () => {
    const list = [
      t('a', { completedAt: '2026-03-01T00:00:00Z', updatedAt: '2026-03-09T00:00:00Z' }),
      t('b', { updatedAt: '2026-03-05T00:00:00Z' }),
      t('c', { createdAt: '2026-03-07T00:00:00Z' }),
    ];
    expect(m.sortDoneTasks(list).map((x) => x.id)).toEqual(['c', 'b', 'a']);
  });

  it('groups by conversation: groups with open tasks by their lead, the rest by latest completion', () => {
    const groups = m.groupTasksByConversation([
      t('d1', { conversationId: 'done-old', status: 'done', completedAt: '2026-03-01T00:00:00Z' }),
      t('o1', { conversationId: 'undated' }),
      t('d2', { conversationId: 'done-new', status: 'done', completedAt: '2026-03-05T00:00:00Z' }),
      t('o2', { conversationId: 'dated', dueDate: '2026-04-01' }),
      t('d3', { conversationId: 'dated', status: 'done', completedAt: '2026-03-02T00:00:00Z' }),
      t('o3', { conversationId: 'dated', dueDate: '2026-03-20' }),
    ]);
    expect(groups.map((g) => g.convId)).toEqual(['dated', 'undated', 'done-new', 'done-old']);
    expect(groups[0]).toEqual({
      convId: 'dated',
      open: [expect.objectContaining({ id: 'o3' }), expect.objectContaining({ id: 'o2' })],
      done: [expect.objectContaining({ id: 'd3' })],
    });
  });

  it('steps through task ids clamped to the ends', () => {
    expect(m.stepTask([], 'a', 1)).toBeNull();
    expect(m.stepTask(['a', 'b'], 'x', 1)).toBe('a');
    expect(m.stepTask(['a', 'b'], null, -1)).toBe('b');
    expect(m.stepTask(['a', 'b'], 'b', 1)).toBe('b');
    expect(m.stepTask(['a', 'b'], 'b', -1)).toBe('a');
  });

  it('counts overdue open tasks and tells recent completions', () => {
    const now = day('2026-03-16');
    expect(
      m.openTasksStats([t('a', { dueDate: '2026-03-15' }), t('b', { dueDate: '2026-03-16' }), t('c')], now),
    ).toEqual({
      count: 3,
      overdue: 1,
    });
    expect(
      m.isRecentlyDone(t('a', { completedAt: new Date(now.getTime() - 30 * 86_400_000).toISOString() }), now),
    ).toBe(true);
    expect(
      m.isRecentlyDone(
        t('a', { completedAt: new Date(now.getTime() - 30 * 86_400_000 - 1).toISOString() }),
        now,
      ),
    ).toBe(false);
    expect(m.isRecentlyDone(t('a', { completedAt: 'never' }), now)).toBe(false);
  });
});

describe('seen bookkeeping', () => {
  const counts = (over: Partial<import('./tasks').TaskCounts>) => ({
    serverTime: '2026-03-16T10:00:00.000Z',
    changedSince: 4,
    since: null,
    ...over,
  });

  it.each([
    ['no counts', null, null, 0],
    ['nothing seen yet', counts({}), null, 4],
    [
      'asked since the seen time',
      counts({ since: '2026-03-16T09:00:00.000Z' }),
      '2026-03-16T09:00:00.000Z',
      4,
    ],
    [
      'asked with an older since',
      counts({ since: '2026-03-16T08:00:00.000Z' }),
      '2026-03-16T09:00:00.000Z',
      0,
    ],
    ['asked without since after something was seen', counts({}), '2026-03-16T09:00:00.000Z', 0],
    ['a negative count', counts({ changedSince: -2 }), null, 0],
  ])('badge: %s', (_name, c, seen, want) => {
    expect(m.changedSinceCount(c, seen)).toBe(want);
  });

  it.each([
    ['no server time', { changedSince: 1 }, '2026-03-16T09:00:00.000Z', null],
    ['a later server time moves it', counts({}), '2026-03-16T09:00:00.000Z', '2026-03-16T10:00:00.000Z'],
    ['an earlier server time keeps it', counts({}), '2026-03-16T11:00:00.000Z', '2026-03-16T11:00:00.000Z'],
    ['an unreadable seen time is replaced', counts({}), 'garbage', '2026-03-16T10:00:00.000Z'],
  ])('next seen time: %s', (_name, c, seen, want) => {
    expect(m.nextTasksSeenAt(c, seen)).toBe(want);
  });

  it('reads the stored seen time only when it parses as a date', () => {
    m.saveTasksSeenAt('2026-03-16T10:00:00.000Z');
    expect(m.loadTasksSeenAt()).toBe('2026-03-16T10:00:00.000Z');
    localStorage.setItem('velmora.tasksSeenAt', 'yesterday');
    expect(m.loadTasksSeenAt()).toBeNull();
  });
});
