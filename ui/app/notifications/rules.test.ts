import { describe, expect, it } from 'vitest';
import { NotificationRegistry, parseMsgNotifId } from './ids';
import {
  countNewIncoming,
  maskContextOf,
  maskNotificationPreview,
  reconcileActiveNotifications,
  suppressMessageNotification,
  suppressTaskNotification,
  taskAssignmentFor,
  unreadBatchOf,
} from './rules';
import type { NotifState } from './types';

const base = {
  windowFocused: false,
  chatSelected: false,
  muted: false,
  snoozed: false,
  myStatus: 'available',
  locked: false,
  mentioned: false,
};

describe('suppressMessageNotification', () => {
  it.each([
    ['plain message', {}, false],
    ['muted', { muted: true }, true],
    ['snoozed', { snoozed: true }, true],
    ['mention in a muted chat while snoozed', { muted: true, snoozed: true, mentioned: true }, false],
    ['mention under dnd', { mentioned: true, myStatus: 'dnd' }, true],
    ['selected chat in a focused window', { windowFocused: true, chatSelected: true }, true],
    ['selected and focused but app locked', { windowFocused: true, chatSelected: true, locked: true }, false],
    ['selected, window not focused', { chatSelected: true }, false],
    ['busy', { myStatus: 'busy' }, false],
  ])('%s', (_name, over, expected) => {
    expect(suppressMessageNotification({ ...base, ...over })).toBe(expected);
  });
});

describe('suppressTaskNotification', () => {
  const t = {
    windowFocused: true,
    chatSelected: true,
    panelVisible: false,
    snoozed: false,
    myStatus: 'available',
    locked: false,
  };
  it.each([
    ['chat on screen, panel closed', {}, false],
    ['tasks panel on screen', { panelVisible: true }, true],
    ['tasks panel on screen but locked', { panelVisible: true, locked: true }, false],
    ['snoozed', { snoozed: true }, true],
    ['dnd', { myStatus: 'dnd' }, true],
  ])('%s', (_name, over, expected) => {
    expect(suppressTaskNotification({ ...t, ...over })).toBe(expected);
  });
});

describe('masking', () => {
  const state = (over: Partial<NotifState>): NotifState =>
    ({
      locked: false,
      osLocked: false,
      tenant: null,
      prefs: {},
      call: { phase: 'idle' },
      ...over,
    }) as NotifState;

  it.each([
    ['nothing set', {}, false, false],
    ['preview off hides messages, not callers', { prefs: { showMessagePreview: false } }, true, false],
    [
      'sharing with the setting absent masks all',
      { call: { phase: 'active', screenSharing: true } },
      true,
      true,
    ],
    [
      'sharing with masking turned off',
      { call: { phase: 'active', screenSharing: true }, prefs: { maskNotifsWhileSharing: false } },
      false,
      false,
    ],
    ['policy', { tenant: { policies: { hideNotificationPreview: true } } }, true, true],
    ['screen locked', { osLocked: true }, true, true],
  ])('%s', (_name, over, message, call) => {
    const s = state(over as Partial<NotifState>);
    expect(maskNotificationPreview(maskContextOf(s))).toBe(message);
    expect(maskNotificationPreview(maskContextOf(s, true))).toBe(call);
  });
});

describe('taskAssignmentFor', () => {
  const ev = (params: Record<string, unknown>, kind = 'task_assigned') => ({ kind, params });
  it.each([
    [
      'assigned to me by someone',
      ev({ targetUserId: 'me', actorUserId: 'u2', taskId: 't1', title: 'T' }),
      { taskId: 't1', title: 'T', actorName: '' },
    ],
    [
      'created and assigned',
      ev({ targetUserId: 'me', actorUserId: 'u2', taskId: 't1' }, 'task_created_assigned'),
      { taskId: 't1', title: '', actorName: '' },
    ],
    ['to someone else', ev({ targetUserId: 'u3', actorUserId: 'u2', taskId: 't1' }), undefined],
    ['by myself', ev({ targetUserId: 'me', actorUserId: 'me', taskId: 't1' }), undefined],
    ['no actor', ev({ targetUserId: 'me', taskId: 't1' }), undefined],
    ['no task id', ev({ targetUserId: 'me', actorUserId: 'u2' }), undefined],
    ['other kind', ev({ targetUserId: 'me', actorUserId: 'u2', taskId: 't1' }, 'task_done'), undefined],
  ])('%s', (_name, event, expected) => {
    expect(taskAssignmentFor(event, 'me')).toEqual(expected);
  });
});

describe('unreadBatchOf', () => {
  const b = { lastSeq: 10, myLastReadSeq: 4, notifiedUpToSeq: 7, unread: 6, watching: false };
  it.each([
    ['counts past the watermark', {}, { count: 3, upToSeq: 10 }],
    ['watermark at the read mark uses unread', { notifiedUpToSeq: 4 }, { count: 6, upToSeq: 10 }],
    ['watching', { watching: true }, undefined],
    ['nothing new', { lastSeq: 7 }, undefined],
    ['local count wins', { localCount: 2 }, { count: 2, upToSeq: 10 }],
    ['local count of zero', { localCount: 0 }, undefined],
  ])('%s', (_name, over, expected) => {
    expect(unreadBatchOf({ ...b, ...over })).toEqual(expected);
  });
});

describe('countNewIncoming', () => {
  const m = (seq: number, incoming = true, system = false) => ({ seq, incoming, system });
  it.each([
    ['a seq missing from the range', [m(5), m(6), m(6), m(8)], undefined],
    ['outgoing one not counted', [m(5), m(6, false), m(7), m(8)], 3],
    ['system one not counted, duplicates once', [m(5), m(5), m(6), m(7, true, true), m(8)], 3],
  ])('%s', (_name, msgs, expected) => {
    expect(countNewIncoming(msgs, 4, 8)).toBe(expected);
  });
  it('empty range is zero', () => {
    expect(countNewIncoming([], 8, 8)).toBe(0);
  });
});

describe('ids and registry', () => {
  it.each([
    ['velmora:msg:abc:42', { convId: 'abc', seq: 42 }],
    ['velmora:msg:a:b:7', { convId: 'a:b', seq: 7 }],
    ['velmora:msg::7', undefined],
    ['velmora:msg:abc:0', undefined],
    ['velmora:msg:abc:1.5', undefined],
    ['velmora:msg:abc:', undefined],
    ['velmora:call:ring:c1', undefined],
  ])('parseMsgNotifId(%s)', (id, expected) => {
    expect(parseMsgNotifId(id)).toEqual(expected);
  });

  it('takes entries up to a seq and forgets emptied conversations', () => {
    const r = new NotificationRegistry();
    r.record('c', 3);
    r.record('c', 3);
    r.record('c', 5);
    r.record('c', 9);
    expect(r.takeUpTo('c', 5)).toEqual(['velmora:msg:c:3', 'velmora:msg:c:5']);
    expect(r.takeSeq('c', 9)).toEqual(['velmora:msg:c:9']);
    expect(r.takeUpTo('c', 100)).toEqual([]);
  });
});

describe('reconcileActiveNotifications', () => {
  it('keeps only unread messages of known chats', () => {
    const chats = [
      { id: 'read', name: 'R', lastSeq: 5, myLastReadSeq: 5, unread: 0 },
      { id: 'open', name: 'O', lastSeq: 9, myLastReadSeq: 6, unread: 3 },
    ];
    const ids = [
      'velmora:msg:read:5',
      'velmora:msg:gone:3',
      'velmora:call:missed:k1',
      'velmora:task:open:t1',
      'velmora:msg:open:6',
      'velmora:msg:open:8',
    ];
    expect(reconcileActiveNotifications(ids, chats)).toEqual({
      remove: ids.slice(0, 5),
      keep: ['velmora:msg:open:8'],
    });
  });
});
