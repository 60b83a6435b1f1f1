import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../resources/i18n';
import { ImageTile } from './mediaParts';

const media = vi.hoisted(() => ({
  state: { url: undefined as string | undefined, failed: false },
  retry: vi.fn(),
  asked: [] as (string | undefined)[],
}));
vi.mock('../../media/hooks', () => ({
  useMediaUrl: (fileId: string | undefined) => {
    media.asked.push(fileId);
    return { ...media.state, retry: media.retry };
  },
}));

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});
afterEach(() => {
  cleanup();
  media.retry.mockClear();
  media.asked.length = 0;
});

describe('ImageTile', () => {
  it.each([
    ['loaded', { url: 'blob:depo', failed: false }, 'open'],
    ['loading', { url: undefined, failed: false }, 'open'],
    ['failed', { url: undefined, failed: true }, 'retry'],
  ] as const)('%s: shows its state and a click does %s', (state, value, action) => {
    media.state = { ...value };
    const onOpen = vi.fn();
    const { container } = render(<ImageTile fileId="f-1" color="#2a7f8a" label="depo.png" onOpen={onOpen} />);
    const tile = container.querySelector<HTMLElement>('.imageTile')!;
    expect(media.asked).toContain('f-1');
    expect(tile.dataset.state).toBe(state);
    // The picture itself once loaded, else the placeholder with the label or the retry text.
    expect(tile.querySelector('img')?.getAttribute('src') ?? null).toBe(value.url ?? null);
    if (state === 'loading') expect(tile.textContent).toBe('depo.png');
    if (state === 'failed') expect(tile.textContent).toBe('Yüklenemedi — yeniden denemek için tıklayın');
    fireEvent.click(tile);
    expect(onOpen).toHaveBeenCalledTimes(action === 'open' ? 1 : 0);
    expect(media.retry).toHaveBeenCalledTimes(action === 'retry' ? 1 : 0);
  });
});
