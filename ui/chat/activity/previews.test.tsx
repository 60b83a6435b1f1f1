import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ActivityRow, MessageRecord, MessageView } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore } from '../../store';
import { inTurkish } from '../tasks/testTurkish';
import { ActivityTab } from './ActivityTab';
import { resolvePreview, type PreviewSources } from './previews';

beforeAll(inTurkish);

const view = (over: Partial<MessageView>) => ({ id: 'm1', text: '', ...over }) as MessageView;
const record = (over: Partial<MessageRecord>) => ({ id: 'm1', body: '', ...over }) as MessageRecord;

function sources(loaded: Record<string, MessageView>, cached: Record<string, MessageRecord | Error>) {
  return {
    findLoaded: (id: string) => loaded[id],
    getById: vi.fn(async (id: string) => {
      const hit = cached[id];
      if (hit instanceof Error) throw hit;
      return hit ?? null;
    }),
  } satisfies PreviewSources;
}

describe('activity previews', () => {
  it.each([
    [
      'the loaded message first',
      { m1: view({ text: ' Yüklü metin ' }) },
      { m1: record({ body: 'önbellek' }) },
      'Yüklü metin',
    ],
    ['else the cached record', {}, { m1: record({ body: 'Önbellekten' }) }, 'Önbellekten'],
    ['a cached image', {}, { m1: record({ type: 'image' }) }, '🖼 Görsel'],
    ['neither: the generic text', {}, {}, 'Bir mesaj'],
    ['an unreadable cache: the generic text', {}, { m1: new Error('bozuk') }, 'Bir mesaj'],
  ])('%s', async (_, loaded, cached, want) => {
    expect(await resolvePreview('m1', sources(loaded, cached))).toBe(want);
  });
});

describe('ActivityTab', () => {
  const initial = appStore.getState();
  afterEach(() => {
    cleanup();
    appStore.setState(initial, true);
  });
  const row = (id: string, messageId: string, over: Partial<ActivityRow> = {}): ActivityRow => ({
    id,
    verb: 'mention',
    actorIds: ['u1'],
    actorNames: [],
    actorCount: 1,
    eventAt: '2026-06-01T08:00:00.000Z',
    readAt: null,
    convId: 'c1',
    messageId,
    ...over,
  });

  it('looks each message up once, names actors from the directory and shows the group before the preview', async () => {
    const src = sources({}, { m1: record({ body: 'Toplantı saat 3' }) });
    appStore.setState({
      activityRows: [
        row('a1', 'm1'),
        row('a2', 'm1', { readAt: '2026-06-01T09:00:00.000Z' }),
        row('a3', 'm9'),
      ],
      directory: [
        { userId: 'u1', name: 'Cem Yıldız', title: '', initials: 'CY', ext: '', dept: '', loc: '' },
      ],
      chats: [{ id: 'c1', type: 'group', name: 'Satış', initials: 'S', group: true, last: '', time: '' }],
      markActivitySeen: vi.fn(),
    });
    render(
      <ThemeProvider>
        <ActivityTab sources={src} />
      </ThemeProvider>,
    );
    await waitFor(() =>
      expect(screen.getAllByTestId('activity-second')[2].textContent).toBe('Satış · Bir mesaj'),
    );
    expect(screen.getAllByTestId('activity-second')[0].textContent).toBe('Satış · Toplantı saat 3');
    expect(src.getById.mock.calls).toEqual([['m1'], ['m9']]);
    expect(screen.getAllByTestId('activity-headline')[0].textContent).toBe('Cem Yıldız sizden bahsetti');
    expect(screen.getAllByTestId('activity-dot')).toHaveLength(2);
  });

  it.each([
    ['all', 'Henüz etkinlik yok'],
    ['mentions', 'Sizden bahseden yok'],
  ] as const)('the %s filter without rows says so', (filter, want) => {
    appStore.setState({
      activityRows: [],
      activityFilter: filter,
      activityLoading: false,
      markActivitySeen: vi.fn(),
    });
    render(
      <ThemeProvider>
        <ActivityTab />
      </ThemeProvider>,
    );
    expect(screen.getByTestId('activity-empty').textContent).toBe(want);
  });
});
