import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LIGHT_THEME } from '../theme/palette';
import type { EmojiCatalog } from './types';

const fixture = vi.hoisted((): EmojiCatalog => ({
  meta: { v: 1, source: 'test', locale: 'tr+en', count: 6 },
  groups: [
    {
      id: 'smileys-emotion',
      label: 'Yüzler ve duygular',
      emojis: [
        { e: '😀', n: 'sırıtan yüz', k: 'gülen yüz sırıtan yüz grinning face' },
        { e: '🥀', n: 'solmuş çiçek', k: 'sargül wilted flower' },
        { e: '😂', n: 'sevinç gözyaşları', k: 'gülmek ağlamak joy' },
      ],
    },
    {
      id: 'people-body',
      label: 'İnsanlar',
      emojis: [
        { e: '👋', n: 'el sallama', k: 'el wave' },
        { e: '🌹', n: 'gül', k: 'gül çiçek rose' },
      ],
    },
    { id: 'flags', label: 'Bayraklar', emojis: [{ e: '🇹🇷', n: 'bayrak: Türkiye', k: 'bayrak flag' }] },
  ],
}));
vi.mock('./catalog', () => ({ default: fixture, meta: fixture.meta, groups: fixture.groups }));
vi.mock('../i18n', () => ({ translate: (k: string) => k }));

const { EmojiPicker } = await import('./EmojiPicker');

function open(props: Partial<{ onPick: (e: string) => void; onClose: () => void }> = {}) {
  const onPick = props.onPick ?? vi.fn();
  const onClose = props.onClose ?? vi.fn();
  const r = render(
    <div>
      <button data-qa="emoji-btn">
        <span>☺</span>
      </button>
      <textarea data-testid="composer" />
      <div style={{ position: 'relative' }}>
        <EmojiPicker t={LIGHT_THEME} onPick={onPick} onClose={onClose} />
      </div>
    </div>,
  );
  return { ...r, onPick, onClose };
}
const loaded = () => act(async () => {});
const cells = () => screen.queryAllByRole('gridcell').map((c) => c.textContent);
const tabs = () => screen.getAllByRole('tab');
const selectedTab = () =>
  tabs()
    .find((t) => t.getAttribute('aria-selected') === 'true')
    ?.getAttribute('data-tip');
const search = () => screen.getByRole('textbox', { name: 'chat:emoji.search' });

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('EmojiPicker', () => {
  it('shows the loading text until the catalog arrives, then the first group with the focus in the search field', async () => {
    open();
    expect(within(screen.getByRole('grid')).getByText('common:loading')).toBeTruthy();
    expect(document.activeElement).toBe(search());
    await loaded();
    expect(cells()).toEqual(['😀', '🥀', '😂']);
    expect(tabs().map((t) => t.textContent)).toEqual(['🙂', '👋', '🏳️']);
    expect(selectedTab()).toBe('Yüzler ve duygular');
    expect(screen.getByRole('dialog').getAttribute('data-qa')).toBe('emoji-picker');
  });

  it.each(['{}', 'not json'])('opens on the first group when the stored recents are %j', async (stored) => {
    localStorage.setItem('velmora.emojiRecents', stored);
    open();
    await loaded();
    expect(tabs()).toHaveLength(3);
    expect(selectedTab()).toBe('Yüzler ve duygular');
  });

  it('opens on the recents, mapping each to its catalog entry', async () => {
    localStorage.setItem('velmora.emojiRecents', JSON.stringify(['🌹', '🦄']));
    open();
    await loaded();
    expect(selectedTab()).toBe('chat:emoji.recents');
    expect(cells()).toEqual(['🌹', '🦄']);
    const [rose, unicorn] = screen.getAllByRole('gridcell');
    expect(rose.getAttribute('data-tip')).toBe('gül');
    expect(unicorn.hasAttribute('data-tip')).toBe(false);
  });

  it('lists prefix matches before substring matches and shows no selected tab while searching', async () => {
    open();
    await loaded();
    fireEvent.change(search(), { target: { value: 'gül' } });
    expect(screen.getByRole('grid').getAttribute('aria-label')).toBe('chat:emoji.results');
    expect(cells()).toEqual(['😀', '😂', '🌹', '🥀']);
    expect(selectedTab()).toBeUndefined();
    fireEvent.change(search(), { target: { value: 'zzz' } });
    expect(screen.getByText('chat:emoji.noResult')).toBeTruthy();
    fireEvent.change(search(), { target: { value: '   ' } });
    expect(cells()).toEqual(['😀', '🥀', '😂']);
    expect(selectedTab()).toBe('Yüzler ve duygular');
  });

  it('clears the query when a tab is chosen and scrolls the grid back to the top', async () => {
    open();
    await loaded();
    const grid = screen.getByRole('grid');
    fireEvent.change(search(), { target: { value: 'el' } });
    grid.scrollTop = 200;
    fireEvent.click(tabs()[1]);
    expect((search() as HTMLInputElement).value).toBe('');
    expect(selectedTab()).toBe('İnsanlar');
    expect(cells()).toEqual(['👋', '🌹']);
    expect(grid.scrollTop).toBe(0);
  });

  it('picks on click, Enter and Space, keeps itself open and shows the new recents', async () => {
    const { onPick, onClose } = open();
    await loaded();
    fireEvent.click(screen.getByText('🥀'));
    expect(onPick).toHaveBeenCalledWith('🥀');
    expect(tabs()[0].getAttribute('data-tip')).toBe('chat:emoji.recents');
    const cell = screen.getByText('😂');
    for (const key of ['Enter', ' ']) {
      const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      act(() => void cell.dispatchEvent(ev));
      expect(ev.defaultPrevented).toBe(true);
    }
    expect(onPick).toHaveBeenCalledTimes(3);
    expect(JSON.parse(localStorage.getItem('velmora.emojiRecents')!)).toEqual(['😂', '🥀']);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('closes on a press outside, but not inside nor on the emoji button', async () => {
    const { onClose } = open();
    await loaded();
    fireEvent.mouseDown(screen.getByText('😀'));
    fireEvent.mouseDown(screen.getByText('☺'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId('composer'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on Escape, which no element of the page sees', async () => {
    const { onClose } = open();
    const composerKey = vi.fn();
    const documentKey = vi.fn();
    screen.getByTestId('composer').addEventListener('keydown', composerKey);
    document.addEventListener('keydown', documentKey, true);
    fireEvent.keyDown(search(), { key: 'Escape' });
    fireEvent.keyDown(screen.getByTestId('composer'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(composerKey).not.toHaveBeenCalled();
    expect(documentKey).not.toHaveBeenCalled();
    document.removeEventListener('keydown', documentKey, true);
  });

  it('removes its listeners when it closes', async () => {
    const { onClose, unmount } = open();
    unmount();
    fireEvent.mouseDown(document.body);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });
});
