import { describe, expect, it, vi } from 'vitest';
import type { ActivityRow, MessageView } from './types';

vi.mock('../i18n', () => import('./testI18n'));

const {
  activityActors,
  activityHeadline,
  activityVerb,
  compareActivityRows,
  countUnreadRows,
  markRowsRead,
  removeActivityRow,
  upsertActivityRow,
} = await import('./activity');
const { isImageRecord, recordPreview, viewPreview } = await import('./previews');

const row = (id: string, eventAt: string, over: Partial<ActivityRow> = {}): ActivityRow => ({
  id,
  verb: 'reaction',
  actorIds: ['a'],
  actorNames: ['Ali'],
  actorCount: 1,
  eventAt,
  readAt: null,
  ...over,
});

describe('activity rows', () => {
  it('orders newest first, then by id', () => {
    const rows = [
      row('b', '2026-01-01T00:00:00Z'),
      row('a', '2026-01-01T00:00:00Z'),
      row('c', '2026-02-01T00:00:00Z'),
    ];
    expect(rows.sort(compareActivityRows).map((r) => r.id)).toEqual(['c', 'a', 'b']);
    expect(compareActivityRows(row('x', 't'), row('x', 't'))).toBe(0);
  });

  it('upserts by id with names of the first two actors', () => {
    const rows = [row('a', '2026-01-02'), row('b', '2026-01-01')];
    const namesOf = vi.fn((ids: string[]) => ids.map((i) => `N-${i}`));
    const next = upsertActivityRow(rows, row('b', '2026-01-03', { actorIds: ['x', 'y', 'z'] }), namesOf);
    expect(next.map((r) => r.id)).toEqual(['b', 'a']);
    expect(next[0].actorNames).toEqual(['N-x', 'N-y']);
    expect(namesOf).toHaveBeenCalledWith(['x', 'y']);
    expect(rows.map((r) => r.id)).toEqual(['a', 'b']);
  });

  it('removes, marks read and counts without touching unchanged lists', () => {
    const rows = [row('a', '2'), row('b', '1', { readAt: 'old' }), row('c', '0')];
    expect(removeActivityRow(rows, 'zz')).toBe(rows);
    expect(removeActivityRow(rows, 'a').map((r) => r.id)).toEqual(['b', 'c']);
    const some = markRowsRead(rows, ['a', 'b'], 'now');
    expect(some.map((r) => r.readAt)).toEqual(['now', 'old', null]);
    expect(markRowsRead(rows, null, 'now').map((r) => r.readAt)).toEqual(['now', 'old', 'now']);
    expect(markRowsRead(rows, ['b'], 'now')).toBe(rows);
    expect(countUnreadRows(rows, ['a', 'b', 'zz'])).toBe(1);
  });

  it.each([
    [{ actorNames: ['  Ayşe Nur '], actorCount: 1 }, 'Ayşe Nur'],
    [{ actorNames: [], actorCount: 1 }, 'chat:activity.unknownMember'],
    [
      { actorNames: ['Ayşe Nur', 'Can Er'], actorCount: 2 },
      'chat:activity.actorPair{"ad1":"Ayşe","ad2":"Can"}',
    ],
    [{ actorNames: ['Ayşe Nur'], actorCount: 2 }, 'chat:activity.actorMore{"ad":"Ayşe","count":1}'],
    [{ actorNames: ['Ayşe Nur', 'Can'], actorCount: 5 }, 'chat:activity.actorMore{"ad":"Ayşe","count":4}'],
  ])('actors of %j', (over, want) => {
    expect(activityActors(row('r', 't', over))).toBe(want);
  });

  it('words verbs and the headline', () => {
    expect(activityVerb('member_added')).toBe('chat:activity.verb.memberAdded');
    expect(activityVerb('poke')).toBe('chat:activity.verb.generic');
    expect(activityHeadline(row('r', 't', { verb: 'mention' }))).toBe('Ali chat:activity.verb.mention');
  });
});

describe('message previews', () => {
  it.each([
    [{ type: 'text', body: 'x', deletedAt: 't' }, 'chat:preview.deleted'],
    [{ type: 'system', extraData: { system: { kind: 'missed_call', params: {} } } }, 'chat:event.missedCall'],
    [{ type: 'file', extraData: { file: { mime: 'image/png', name: 'a.png' } } }, 'chat:preview.image'],
    [{ type: 'image' }, 'chat:preview.image'],
    [{ type: 'file', extraData: { file: { voice: true, name: 'v.ogg' } } }, 'chat:msgLabel.voice'],
    [{ type: 'file', extraData: { file: { name: 'a.pdf' } } }, '📄 a.pdf'],
    [{ type: 'file', extraData: { file: {} } }, 'chat:preview.generic'],
    [{ type: 'text', body: '   ' }, 'chat:preview.generic'],
    [{ type: 'text', body: ' selam ' }, 'selam'],
  ])('record %j', (rec, want) => {
    expect(recordPreview(rec)).toBe(want);
  });

  it('checks image records by type or MIME', () => {
    expect(isImageRecord({ type: 'file', extraData: { file: { mime: 'image/gif' } } })).toBe(true);
    expect(isImageRecord({ type: 'file', extraData: { file: { mime: 'application/pdf' } } })).toBe(false);
  });

  const view = (over: Partial<MessageView>): MessageView => ({
    id: 'm',
    senderId: 's',
    in: true,
    time: '',
    ...over,
  });
  it.each([
    [{ deletedAt: 't', text: 'x' }, 'chat:preview.deleted'],
    [{ system: { kind: 'nope' } }, 'chat:event.conversationUpdated'],
    [{ img: { fileId: 'f', color: '#fff' } }, 'chat:preview.image'],
    [
      { file: { fileId: 'f', size: '1 B', progress: 100, voice: true as const, name: 'v' } },
      'chat:msgLabel.voice',
    ],
    [{ file: { fileId: 'f', size: '1 B', progress: 100, name: 'a.txt' } }, '📄 a.txt'],
    [{ text: ' hi ' }, 'hi'],
    [{}, 'chat:preview.generic'],
  ])('view %j', (over, want) => {
    expect(viewPreview(view(over))).toBe(want);
  });
});
