import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../../resources/i18n';
import { createFakeHub, setTransport, type FakeHub } from '../../shell';
import { notificationRegistry } from './ids';
import {
  configureNotifications,
  dismissNotificationsFor,
  dismissNotificationsUpTo,
  notifyIncomingCall,
  notifyMessage,
  notifyMissedCall,
  notifyTaskAssigned,
  reconcileNotificationsAtStart,
  resetNotificationState,
  resetNotificationsOnSignOut,
  scheduleUnreadBatch,
  setSnooze,
} from './deliver';
import { OLD_SNOOZE_LABEL_KEY, SNOOZE_KEY } from './snooze';
import type { NotifChat, NotifState, NotificationDeps, TraySummary } from './types';

let hub: FakeHub;
let state: NotifState;
let watermark: Map<string, number>;
let muted: Set<string>;
let trays: TraySummary[];
let showAnswer: () => unknown;

const chat = (id: string, over: Partial<NotifChat> = {}): NotifChat => ({
  id,
  name: `Chat ${id}`,
  lastSeq: 10,
  myLastReadSeq: 4,
  unread: 6,
  ...over,
});

function freshState(): NotifState {
  return {
    authed: true,
    notifSeeded: true,
    chats: [chat('a'), chat('b')],
    msgs: {},
    sel: null,
    windowFocused: false,
    locked: false,
    osLocked: false,
    myStatus: 'available',
    me: { userId: 'me' },
    tenant: null,
    prefs: { sound: true },
    call: { phase: 'idle' },
    detailOpen: false,
    detailActiveTab: null,
    callHistory: [],
    callsSeenAt: null,
    snoozeUntil: null,
  };
}

const deps: NotificationDeps = {
  getState: () => state,
  setSnoozeUntil: (v) => {
    state = { ...state, snoozeUntil: v ?? null };
  },
  notifiedUpTo: {
    get: (c) => watermark.get(c) ?? 0,
    advance: (c, s) => watermark.set(c, Math.max(watermark.get(c) ?? 0, s)),
    clear: () => watermark.clear(),
  },
  resetNotifSeeded: () => {
    state = { ...state, notifSeeded: false };
  },
  isConversationMuted: (c) => muted.has(c.id),
  previewOf: (m, o) => `${o.who ? `${o.who}: ` : ''}preview ${String(m.seq)}`,
  totalUnread: (chats) => chats.reduce((n, c) => n + c.unread, 0),
  missedCallCount: () => 2,
  trayCallLabel: () => null,
  tasksOn: () => true,
  revealCallWindow: () => {},
  updateTray: (s) => trays.push(s),
};

const shown = () =>
  hub.callsOf('notif_show').map((c) => c.args as { id: string; title: string; body: string });

beforeAll(async () => {
  await applyLanguage('tr');
});

beforeEach(() => {
  hub = createFakeHub();
  state = freshState();
  watermark = new Map();
  muted = new Set();
  trays = [];
  showAnswer = () => true;
  hub.handle('notif_show', () => showAnswer());
  hub.handle('notif_remove', () => null);
  hub.handle('notif_active', () => []);
  hub.handle('request_attention', () => null);
  hub.handle('plugin:notification|is_permission_granted', () => true);
  hub.handle('plugin:notification|notify', () => null);
  hub.handle('plugin:notification|register_listener', () => null);
  setTransport(hub.window('main'));
  resetNotificationState();
  configureNotifications(deps);
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('notifyMessage', () => {
  it('a muted message is passed over silently, yet the watermark moves', async () => {
    vi.useFakeTimers();
    muted.add('a');
    await notifyMessage(chat('a'), { seq: 8, incoming: true });
    expect(shown()).toEqual([]);
    expect(watermark.get('a')).toBe(8);
    // The later catch-up batch counts only seqs 9 and 10.
    muted.clear();
    scheduleUnreadBatch('a');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(shown().map((s) => s.body)).toEqual(['2 yeni mesaj']);
  });

  it('a mention in a muted chat while snoozed is shown, tracked, and dismissed on read', async () => {
    muted.add('a');
    state = { ...state, snoozeUntil: Date.now() + 60_000 };
    await notifyMessage(
      { ...chat('a'), group: true },
      { seq: 9, incoming: true, mentions: ['me'], who: 'Ada' },
    );
    expect(shown()).toEqual([
      { id: 'velmora:msg:a:9', title: 'Chat a', body: 'Ada: preview 9', sound: 'default' },
    ]);
    dismissNotificationsUpTo('a', 9);
    await hub.flush();
    expect(hub.callsOf('notif_remove').map((c) => c.args)).toEqual([{ ids: ['velmora:msg:a:9'] }]);
  });

  it('a failed native notification falls back to the page one and is not tracked', async () => {
    showAnswer = () => {
      throw 'bundle kimliği yok (paketsiz süreç)';
    };
    state = { ...state, prefs: { sound: false, showMessagePreview: false } };
    await notifyMessage(chat('a'), { seq: 9, incoming: true });
    await hub.flush();
    expect(hub.callsOf('plugin:notification|notify').map((c) => c.args)).toEqual([
      { options: { title: 'Velmora', body: "Velmora'da yeni mesaj" } },
    ]);
    expect(notificationRegistry.takeUpTo('a', 100)).toEqual([]);
  });

  it('shows nothing without permission', async () => {
    hub.handle('plugin:notification|is_permission_granted', () => false);
    await notifyMessage(chat('a'), { seq: 9, incoming: true });
    await hub.flush();
    expect(hub.calls.filter((c) => c.cmd === 'notif_show' || c.cmd.endsWith('|notify'))).toEqual([]);
    expect(watermark.get('a')).toBe(9);
  });
});

describe('batches', () => {
  it('catch-ups 1.5 s apart share one timer: both batches 2 s after the first', async () => {
    vi.useFakeTimers();
    watermark.set('a', 7);
    scheduleUnreadBatch('a');
    await vi.advanceTimersByTimeAsync(1_500);
    scheduleUnreadBatch('b');
    await vi.advanceTimersByTimeAsync(499);
    expect(shown()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await hub.flush();
    expect(shown().map((s) => [s.id, s.body])).toEqual([
      ['velmora:msg:a:10', '3 yeni mesaj'],
      ['velmora:msg:b:10', '6 yeni mesaj'],
    ]);
    expect([watermark.get('a'), watermark.get('b')]).toEqual([10, 10]);
  });

  it('before the watermark was seeded nothing happens and it stays', async () => {
    vi.useFakeTimers();
    state = { ...state, notifSeeded: false };
    scheduleUnreadBatch('a');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(shown()).toEqual([]);
    expect(watermark.has('a')).toBe(false);
  });
});

describe('incoming call', () => {
  it('a call that ends while notif_show runs loses its notification at once', async () => {
    state = { ...state, call: { phase: 'incoming', direction: 'in', callId: 'k1', peerName: 'Ada' } };
    showAnswer = () => {
      state = { ...state, call: { phase: 'idle' } };
      return true;
    };
    await notifyIncomingCall({ phase: 'incoming', direction: 'in', callId: 'k1', peerName: 'Ada' });
    await hub.flush();
    expect(shown()).toEqual([
      {
        id: 'velmora:call:ring:k1',
        title: 'Velmora',
        body: expect.stringContaining('Ada') as string,
        sound: null,
      },
    ]);
    expect(hub.callsOf('notif_remove').map((c) => c.args)).toEqual([{ ids: ['velmora:call:ring:k1'] }]);
  });

  it('under dnd nothing at all happens', async () => {
    state = { ...state, myStatus: 'dnd' };
    await notifyIncomingCall({ phase: 'incoming', direction: 'in', callId: 'k1' });
    await hub.flush();
    expect(hub.calls.filter((c) => !c.cmd.startsWith('plugin:event'))).toEqual([]);
  });
});

describe('missed calls and tasks', () => {
  const assigned = (params: Record<string, unknown>) => ({
    kind: 'task_assigned',
    params: { targetUserId: 'me', actorUserId: 'u2', taskId: 't1', title: 'Rapor', ...params },
  });

  it.each([
    ['names an unnamed actor "Bir üye"', {}, {}, 'Görev · Chat a', 'Bir üye size görev atadı: “Rapor”'],
    [
      'masks with the preview off',
      { prefs: { showMessagePreview: false } },
      {},
      'Velmora',
      'Size bir görev atandı',
    ],
  ])('task: %s', async (_n, over, params, title, body) => {
    state = { ...state, ...(over as Partial<NotifState>) };
    await notifyTaskAssigned(chat('a'), assigned(params));
    expect(shown().map((s) => [s.id, s.title, s.body])).toEqual([['velmora:task:a:t1', title, body]]);
  });

  it('a task is not shown while its panel is on screen, even in a muted chat it is', async () => {
    muted.add('a');
    state = { ...state, windowFocused: true, sel: 'a', detailOpen: true, detailActiveTab: 'tasks' };
    await notifyTaskAssigned(chat('a'), assigned({}));
    state = { ...state, detailOpen: false };
    await notifyTaskAssigned(chat('a'), assigned({}));
    expect(shown()).toHaveLength(1);
  });

  it('a missed call keeps the caller unless the policy hides previews; nothing under dnd', async () => {
    state = { ...state, prefs: { sound: true, showMessagePreview: false } };
    await notifyMissedCall({ phase: 'idle', callId: 'k2', peerName: 'Ada' });
    state = { ...state, myStatus: 'dnd' };
    await notifyMissedCall({ phase: 'idle', callId: 'k3', peerName: 'Ada' });
    expect(shown()).toEqual([
      {
        id: 'velmora:call:missed:k2',
        title: 'Velmora',
        body: expect.stringContaining('Ada') as string,
        sound: 'default',
      },
    ]);
  });
});

describe('dismissal and start-up', () => {
  it('dismissing deleted seqs removes ids this page never recorded', async () => {
    dismissNotificationsFor('a', [3, 4]);
    await hub.flush();
    expect(hub.callsOf('notif_remove').map((c) => c.args)).toEqual([
      { ids: ['velmora:msg:a:3', 'velmora:msg:a:4'] },
    ]);
  });

  it('removes four stale notifications at start and seeds the fifth', async () => {
    state = { ...state, chats: [chat('read', { myLastReadSeq: 10, unread: 0 }), chat('open')] };
    const delivered = [
      'velmora:msg:read:9',
      'velmora:msg:unknown:2',
      'velmora:call:missed:k1',
      'velmora:task:open:t1',
      'velmora:msg:open:8',
    ];
    hub.handle('notif_active', () => delivered);
    await reconcileNotificationsAtStart(state.chats);
    expect(hub.callsOf('notif_remove').map((c) => c.args)).toEqual([{ ids: delivered.slice(0, 4) }]);
    expect(notificationRegistry.takeUpTo('open', 10)).toEqual(['velmora:msg:open:8']);
  });
});

describe('sign-out', () => {
  it('forgets the watermark and registry and removes every delivered notification', async () => {
    await notifyMessage(chat('a'), { seq: 9, incoming: true });
    hub.handle('notif_active', () => ['velmora:msg:a:9', 'velmora:call:missed:k1']);
    await resetNotificationsOnSignOut();
    expect([watermark.size, state.notifSeeded]).toEqual([0, false]);
    expect(notificationRegistry.takeUpTo('a', 100)).toEqual([]);
    expect(hub.callsOf('notif_remove').map((c) => c.args)).toEqual([
      { ids: ['velmora:msg:a:9', 'velmora:call:missed:k1'] },
    ]);
  });
});

describe('setSnooze', () => {
  it('stores the end, drops the old label key and refreshes the status bar', () => {
    localStorage.setItem(OLD_SNOOZE_LABEL_KEY, 'old');
    setSnooze('forever');
    expect(localStorage.getItem(SNOOZE_KEY)).toBe('8640000000000000');
    expect(localStorage.getItem(OLD_SNOOZE_LABEL_KEY)).toBeNull();
    expect(trays).toEqual([{ unread: 12, missed: 2, snoozeLabel: 'Tekrar açana kadar', callLabel: null }]);
    setSnooze('off');
    expect(localStorage.getItem(SNOOZE_KEY)).toBeNull();
    expect(trays[1].snoozeLabel).toBeNull();
  });
});
