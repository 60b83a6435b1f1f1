import { beforeEach, describe, expect, it } from 'vitest';
import { reportAvatarFailure, resetAvatarHeal } from '../resources/components/avatarHeal';
import type { ChatItem } from '../resources/presenters';
import { createHarness, type Harness } from '../testing/storeHarness';
import { plugMedia } from './slice';

const direct = (id: string, peerUserId: string, avatarUrl?: string): ChatItem => ({
  id,
  type: 'direct',
  name: id,
  initials: 'X',
  group: false,
  peerUserId,
  last: '',
  time: '',
  ...(avatarUrl ? { avatarUrl } : {}),
});

describe('avatar heal handlers of the store', () => {
  let h: Harness;
  beforeEach(() => {
    resetAvatarHeal();
    h = createHarness();
    plugMedia(h.store.setState, h.store.getState);
  });

  it('a broken person avatar refetches my profile and rewrites the direct chats from it', async () => {
    h.fake.me.user = { id: 'u-me', name: 'Me', avatarUrl: 'https://cdn/me-new' };
    h.store.setState({
      authed: true,
      me: { userId: 'u-me', avatarUrl: 'https://cdn/me-old' },
      chats: [direct('self', 'u-me', 'https://cdn/me-old'), direct('d1', 'u-2', 'https://cdn/u2')],
    });
    expect(reportAvatarFailure('person', 0)).toBe(true);
    await expect.poll(() => h.store.getState().chats[0].avatarUrl).toBe('https://cdn/me-new');
    expect(h.store.getState().chats[1].avatarUrl).toBe('https://cdn/u2');
    expect(h.fake.callsOf('me')).toHaveLength(1);
  });

  it('a broken group avatar refreshes the conversation list, only when signed in', async () => {
    h.store.setState({ authed: false });
    reportAvatarFailure('group', 0);
    await new Promise((r) => setTimeout(r, 0));
    expect(h.fake.callsOf('conversations')).toHaveLength(0);
    h.store.setState({ authed: true });
    reportAvatarFailure('group', 10_000_000);
    await expect.poll(() => h.fake.callsOf('conversations').length).toBe(1);
  });
});

describe('sign-out', () => {
  it('forgets the download history held in memory along with the upload state', async () => {
    const h = createHarness();
    plugMedia(h.store.setState, h.store.getState);
    const { addToHistory, readDownloadHistory } = await import('./downloads');
    const { uploads } = await import('./uploads');
    addToHistory({ fileId: 'f', name: 'a', path: '/d/a', at: 't' });
    uploads.chain.set('x', 'y');
    await h.store.getState().logout({ skipApi: true });
    expect(readDownloadHistory()).toEqual([]);
    expect(uploads.chain.size).toBe(0);
  });
});
