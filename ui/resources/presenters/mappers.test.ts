import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { lang } from './testI18n';
import type { CallHistoryRecord, ConversationRecord, ServerMessage } from './types';

vi.mock('../i18n', () => import('./testI18n'));
vi.mock('./phone', () => ({ formatPhoneDisplay: (n: string) => `fmt(${n})` }));

const { systemEventText } = await import('./systemEvents');
const { conversationPreview, tickState, toCallEntry, toChatItem, toDirectoryPerson, toMessageView } =
  await import('./mappers');

const ME = 'u-me';

describe('systemEventText', () => {
  it.each([
    [
      'group_created',
      { actorName: 'Ayşe', name: 'Proje' },
      'chat:event.groupCreatedNamed{"aktor":"Ayşe","ad":"Proje"}',
    ],
    ['group_created', {}, 'chat:event.groupCreated{"aktor":"chat:event.someAdmin"}'],
    ['group_renamed', { byName: 'Can' }, 'chat:event.groupRenamed{"aktor":"Can","ad":""}'],
    [
      'group_avatar_changed',
      { action: 'removed' },
      'chat:event.groupAvatarRemoved{"aktor":"chat:event.someAdmin"}',
    ],
    ['group_avatar_changed', { actorName: 'Can' }, 'chat:event.groupAvatarSet{"aktor":"Can"}'],
    ['member_added', { actorName: 'A', memberName: 'M' }, 'chat:event.memberAdded{"aktor":"A","hedef":"M"}'],
    [
      'member_removed',
      { targetName: 'T', name: 'N' },
      'chat:event.memberRemoved{"aktor":"chat:event.someAdmin","hedef":"T"}',
    ],
    ['member_left', {}, 'chat:event.memberLeft{"aktor":"chat:event.someMemberCap"}'],
    [
      'admin_granted',
      {},
      'chat:event.adminGranted{"aktor":"chat:event.someAdmin","hedef":"chat:event.someMember"}',
    ],
    ['admin_revoked', { actorName: 'A', name: 'B' }, 'chat:event.adminRevoked{"aktor":"A","hedef":"B"}'],
    ['call_ended', { media: 'video', durationSeconds: 125 }, 'chat:event.callEndedVideo{"sure":"02:05"}'],
    ['call_ended', { durationSeconds: 'x' }, 'chat:event.callEndedVoice{"sure":"00:00"}'],
    ['missed_call', { media: 'video' }, 'chat:event.missedCallVideo'],
    ['missed_call', { media: 'audio' }, 'chat:event.missedCallVoice'],
    ['missed_call', {}, 'chat:event.missedCall'],
    [
      'task_created',
      { title: 'Rapor' },
      'chat:event.taskCreated{"aktor":"chat:event.someMemberCap","baslik":"Rapor"}',
    ],
    [
      'task_created_assigned',
      { actorName: 'A', targetName: 'B', title: 'R' },
      'chat:event.taskCreatedAssigned{"aktor":"A","hedef":"B","baslik":"R"}',
    ],
    [
      'task_assigned',
      { actorName: 'A', actorUserId: 'u1', targetUserId: 'u1', title: 'R' },
      'chat:event.taskSelfAssigned{"aktor":"A","baslik":"R"}',
    ],
    // Both ids missing is not a self-assignment.
    [
      'task_assigned',
      { actorName: 'A', title: 'R' },
      'chat:event.taskAssigned{"aktor":"A","hedef":"chat:event.someMember","baslik":"R"}',
    ],
    ['task_unassigned', {}, 'chat:event.taskUnassigned{"aktor":"chat:event.someMemberCap","baslik":""}'],
    ['task_completed', { actorName: 'A' }, 'chat:event.taskCompleted{"aktor":"A","baslik":""}'],
    ['task_reopened', { actorName: 'A' }, 'chat:event.taskReopened{"aktor":"A","baslik":""}'],
    ['something_new', { actorName: 'A' }, 'chat:event.conversationUpdated'],
  ])('%s %j', (kind, params, want) => {
    expect(systemEventText(kind, params as never)).toBe(want);
  });

  it('treats missing params as an empty record', () => {
    expect(systemEventText('member_left', undefined)).toBe(
      'chat:event.memberLeft{"aktor":"chat:event.someMemberCap"}',
    );
    expect(systemEventText('member_added', null)).toContain('chat:event.someMember');
  });
});

const conv = (over: Partial<ConversationRecord>): ConversationRecord => ({
  id: 'c1',
  type: 'direct',
  ...over,
});

describe('conversationPreview', () => {
  it.each([
    ['no message, group', conv({ type: 'group' }), 'chat:preview.groupStart'],
    ['no message, direct', conv({}), 'chat:preview.newChat'],
    [
      'system event JSON, no prefix',
      conv({
        type: 'group',
        lastMessage: {
          senderId: ME,
          type: 'system',
          preview: '{"kind":"member_left","params":{"actorName":"Ali"}}',
        },
      }),
      'chat:event.memberLeft{"aktor":"Ali"}',
    ],
    [
      'system preview not JSON',
      conv({ lastMessage: { type: 'system', preview: 'eski metin' } }),
      'eski metin',
    ],
    [
      'voice file keeps preview',
      conv({ lastMessage: { senderId: 'x', type: 'file', preview: '🎤 0:12' } }),
      '🎤 0:12',
    ],
    ['other file', conv({ lastMessage: { senderId: 'x', type: 'file', preview: 'a.pdf' } }), '📄 a.pdf'],
    [
      'image',
      conv({ lastMessage: { senderId: 'x', type: 'image', preview: 'ignored' } }),
      'chat:preview.image',
    ],
    [
      'own message',
      conv({ lastMessage: { senderId: ME, type: 'text', preview: 'selam' } }),
      'chat:preview.mine{"onizleme":"selam"}',
    ],
    [
      'group sender first word',
      conv({
        type: 'group',
        lastMessage: { senderId: 'x', senderName: ' Ayşe Nur Kaya', type: 'text', preview: 'hi' },
      }),
      'Ayşe: hi',
    ],
    [
      'direct, peer message',
      conv({ lastMessage: { senderId: 'x', senderName: 'Ayşe', type: 'text', preview: 'hi' } }),
      'hi',
    ],
  ])('%s', (_name, c, want) => {
    expect(conversationPreview(c, ME)).toBe(want);
  });
});

describe('toChatItem', () => {
  it('names the conversation', () => {
    expect(toChatItem(conv({ peer: { userId: ME, name: 'Ben' } }), ME).name).toBe('chat:names.notebook');
    expect(toChatItem(conv({ type: 'group', group: {} }), ME).name).toBe('chat:names.group');
    expect(toChatItem(conv({ peer: { userId: 'p' } }), ME).name).toBe('chat:names.chat');
  });

  it('copies the fields and leaves unset flags absent', () => {
    const item = toChatItem(
      conv({
        type: 'group',
        group: { name: 'ılık su', memberCount: 4, myRole: 'admin', avatarUrl: 'g.png' },
        pinned: true,
        muted: false,
        unreadCount: 3,
        lastSeq: 9,
        minReadSeq: 7,
        historyFromSeq: 0,
        lastActivityAt: 'bad',
      }),
      ME,
    );
    expect(item).toMatchObject({
      name: 'ılık su',
      initials: 'IS',
      group: true,
      members: 4,
      myRole: 'admin',
      avatarUrl: 'g.png',
      pinned: true,
      unread: 3,
      lastSeq: 9,
      minReadSeq: 7,
      time: '',
    });
    expect(item).not.toHaveProperty('muted');
    expect(item).not.toHaveProperty('historyFromSeq');
    expect(item).not.toHaveProperty('favorite');
  });
});

describe('tickState', () => {
  it.each([
    [10, { minReadSeq: 10, minDeliveredSeq: 12 }, 'read'],
    [11, { minReadSeq: 10, minDeliveredSeq: 12 }, 'delivered'],
    [13, { minReadSeq: 10, minDeliveredSeq: 12 }, 'sent'],
    [1, {}, 'sent'],
    [0, { minDeliveredSeq: 0 }, 'delivered'],
  ])('%s with %j → %s', (seq, counters, want) => {
    expect(tickState(seq, counters)).toBe(want);
  });
});

describe('toMessageView', () => {
  const base: ServerMessage = {
    id: 'm1',
    seq: 5,
    senderId: ME,
    senderName: 'Ben',
    type: 'text',
    text: 'hey',
    sentAt: '2026-03-18T10:00:00Z',
  };

  it('maps a file, an image and the ticks', () => {
    const chat = toChatItem(conv({ minReadSeq: 5 }), ME);
    const f = toMessageView(
      {
        ...base,
        type: 'file',
        file: { fileId: 'f1', name: 'a.pdf', sizeBytes: 1536, mime: 'application/pdf', voice: false },
      },
      ME,
      chat,
    );
    expect(f.file).toEqual({
      fileId: 'f1',
      name: 'a.pdf',
      size: '2 KB',
      sizeBytes: 1536,
      mime: 'application/pdf',
      progress: 100,
      durationMs: undefined,
      waveform: undefined,
    });
    expect(f).toMatchObject({ in: false, state: 'read' });
    const img = toMessageView(
      { ...base, type: 'file', file: { fileId: 'a', name: 'p.jpg', mime: 'image/jpeg' } },
      'other',
    );
    expect(img.img).toEqual({ fileId: 'a', color: '#2E97A0', label: 'p.jpg' });
    expect(img.file).toBeUndefined();
    expect(img).toMatchObject({ in: true });
    expect(img).not.toHaveProperty('state');
    expect(toMessageView({ ...base, seq: undefined }, ME, chat).state).toBe('sent');
    expect(toMessageView(base, ME, null).state).toBe('sent');
  });

  it('maps replies and forwards', () => {
    const v = toMessageView(
      {
        ...base,
        replyTo: { messageId: 'r', senderName: 'A', preview: 'p', hidden: false },
        forwardedFrom: { senderName: 'Z' },
        clientMessageId: 'c',
      },
      ME,
    );
    expect(v.reply).toEqual({ id: 'r', name: 'A', text: 'p' });
    expect(v).toMatchObject({ forwardedFrom: 'Z', cmid: 'c' });
  });
});

describe('toCallEntry', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 2, 18, 12, 0));
  });
  afterEach(() => {
    vi.useRealTimers();
    lang.current = 'tr';
  });
  const rec = (over: Partial<CallHistoryRecord>): CallHistoryRecord => ({
    id: 'h1',
    callId: 'c1',
    direction: 'in',
    outcome: 'answered',
    media: 'audio',
    kind: 'p2p',
    peer: { userId: 'u2', name: 'Ayşe', title: 'Muhasebe' },
    startedAt: new Date(2026, 2, 18, 9, 5).toISOString(),
    durationSeconds: 65,
    ...over,
  });

  it.each([
    ['in', 'declined', 'missed'],
    ['in', 'missed', 'missed'],
    ['in', 'no_answer', 'missed'],
    ['out', 'no_answer', 'out'],
    ['in', 'answered', 'in'],
  ] as const)('%s %s → %s', (direction, outcome, dir) => {
    expect(toCallEntry(rec({ direction, outcome })).dir).toBe(dir);
  });

  it('words telephone calls', () => {
    const withheld = toCallEntry(rec({ kind: 'pstn_in', peer: { name: '  ' }, peerNumber: 'anonymous' }));
    expect(withheld).toMatchObject({ peerName: 'calls:pstn.anonymous', pstn: true });
    expect(withheld).not.toHaveProperty('peerNumber');
    const byNumber = toCallEntry(rec({ kind: 'p2p', peer: null, peerNumber: '+905321234567' }));
    expect(byNumber).toMatchObject({
      peerName: 'fmt(+905321234567)',
      pstn: true,
      peerNumber: '+905321234567',
    });
    const named = toCallEntry(rec({ kind: 'pstn', peer: { name: ' Ofis ' }, peerNumber: '+1' }));
    expect(named.peerName).toBe('Ofis');
    const app = toCallEntry(rec({}));
    expect(app).not.toHaveProperty('pstn');
    expect(app).toMatchObject({ peerName: 'Ayşe', peerTitle: 'Muhasebe', kind: 'audio', dur: '01:05' });
  });

  it('puts a day part before the time, the date always in Turkish form', () => {
    expect(toCallEntry(rec({})).when).toBe('Bugün 09:05');
    lang.current = 'en';
    expect(toCallEntry(rec({})).when).toBe('Today 9:05 AM');
    expect(toCallEntry(rec({ startedAt: new Date(2026, 2, 17, 9, 5).toISOString() })).when).toBe(
      'Yesterday 9:05 AM',
    );
    expect(toCallEntry(rec({ startedAt: new Date(2026, 1, 3, 9, 5).toISOString() })).when).toBe(
      '03/02 9:05 AM',
    );
    expect(toCallEntry(rec({ durationSeconds: null }))).not.toHaveProperty('dur');
  });
});

describe('toDirectoryPerson', () => {
  it('fills missing fields with dashes and copies the phone flags only when present', () => {
    const p = toDirectoryPerson({ userId: 'u', name: 'ilker su', email: 'i@x' });
    expect(p).toMatchObject({ initials: 'İS', title: '', ext: '—', dept: '—', loc: '—' });
    expect(p).not.toHaveProperty('pstnEnabled');
    expect(toDirectoryPerson({ userId: 'u', name: 'a', extension: '12', pstnEnabled: false })).toMatchObject({
      ext: '12',
      pstnEnabled: false,
    });
  });
});
