import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage, initI18n, translate } from '../../resources/i18n';
import type { ChatItem } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore } from '../../store';
import type { SearchHitOut, SearchOut } from '../../store/msgdb';
import { ChatSearchBar } from './ChatSearchBar';
import { SearchHitText } from './SearchHitText';
import { countLabel, markWord } from './searchModel';

const search = vi.hoisted(() => ({ fn: vi.fn<(text: string, o: unknown) => Promise<SearchOut>>() }));
vi.mock('../../store/msgdb', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../store/msgdb')>()),
  msgdbSearch: (text: string, o: unknown) => search.fn(text, o),
}));

beforeAll(async () => {
  await initI18n();
});

const chat = (id: string): ChatItem => ({
  id,
  type: 'direct',
  name: `Sohbet ${id}`,
  initials: 'S',
  group: false,
  last: '',
  time: '',
});
const hit = (id: string, convId: string, body: string, over: Partial<SearchHitOut> = {}): SearchHitOut => ({
  id,
  convId,
  seq: Number(id.replace(/\D/g, '')) || 1,
  senderId: 'u-can',
  senderName: 'Can',
  type: 'text',
  sentAt: '2026-01-01T10:00:00Z',
  body,
  ...over,
});

const initial = appStore.getState();
let jump: ReturnType<typeof vi.fn>;
beforeEach(() => {
  vi.useFakeTimers();
  search.fn.mockReset();
  search.fn.mockResolvedValue({ total: 0, items: [] });
  jump = vi.fn(async () => {});
  appStore.setState({
    chats: [chat('c1'), chat('c2')],
    sel: 'c1',
    chatSearch: '',
    searchScope: 'chat',
    jumpToSearchHit: jump as never,
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  appStore.setState(initial, true);
});

const mount = () =>
  render(
    <ThemeProvider>
      <ChatSearchBar />
    </ThemeProvider>,
  );
const field = () => document.querySelector('.chatSearchInput') as HTMLInputElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(200)));
const count = () => document.querySelector('.searchCount')?.textContent ?? null;

describe('ChatSearchBar', () => {
  it('a single character shows no panel and runs no search; typing fast runs one search', async () => {
    mount();
    expect(document.activeElement).toBe(field());
    type('f');
    await settle();
    expect(search.fn).not.toHaveBeenCalled();
    expect(document.querySelector('.searchResults')).toBeNull();
    for (const text of ['fa', 'fat', 'fatu', 'fatur', 'fatura ']) {
      type(text);
      await act(async () => void (await vi.advanceTimersByTimeAsync(50)));
    }
    expect(search.fn).not.toHaveBeenCalled();
    await settle();
    expect(search.fn.mock.calls).toEqual([['fatura', { convId: 'c1', limit: 80 }]]);
  });

  it('hides hits of conversations not in the list and of messages deleted here, with the capped count', async () => {
    localStorage.setItem('velmora.deletedMsgs', JSON.stringify(['m9']));
    search.fn.mockResolvedValue({
      total: 4,
      items: [
        hit('m1', 'c1', 'fatura geldi'),
        hit('m2', 'c2', 'ikinci fatura'),
        hit('m3', 'left', 'fatura'),
        hit('m9', 'c1', 'fatura'),
      ],
    });
    mount();
    expect(count()).toBeNull();
    type('fatura');
    await settle();
    expect([...document.querySelectorAll('.searchHit')].map((r) => r.getAttribute('data-msg-id'))).toEqual([
      'm1',
      'm2',
    ]);
    expect(count()).toBe(translate('chat:search.countCapped', { toplam: 4, gosterilen: 2 }));
    fireEvent.click(document.querySelector('.searchHit[data-msg-id="m2"]')!);
    expect(jump).toHaveBeenCalledWith({ convId: 'c2', msgId: 'm2', seq: 2 });
    // Back to one character drops the shown results.
    type('f');
    await settle();
    expect(document.querySelector('.searchHit')).toBeNull();
    localStorage.removeItem('velmora.deletedMsgs');
  });

  it('drops the answer of an older search that arrives after a newer one', async () => {
    let releaseOld!: (v: SearchOut) => void;
    search.fn
      .mockImplementationOnce(() => new Promise((r) => (releaseOld = r)))
      .mockResolvedValueOnce({ total: 1, items: [hit('m2', 'c1', 'teklif')] });
    mount();
    type('fatura');
    await settle();
    type('teklif');
    await settle();
    await act(async () => releaseOld({ total: 1, items: [hit('m1', 'c1', 'fatura')] }));
    expect([...document.querySelectorAll('.searchHit')].map((r) => r.getAttribute('data-msg-id'))).toEqual([
      'm2',
    ]);
    expect(count()).toBe(translate('chat:search.count', { count: 1 }));
  });

  it.each([
    ['no selection', null],
    ['a selection not in the list', 'gone'],
  ])('searches everywhere with %s, and a failed search counts as none', async (_, sel) => {
    appStore.setState({ sel, searchScope: 'chat' });
    search.fn.mockRejectedValue('msgdb kapalı');
    mount();
    const chatScope = document.querySelector('.searchScope[data-scope="chat"]') as HTMLButtonElement;
    expect(chatScope.disabled).toBe(true);
    expect(field().placeholder).toBe(translate('chat:search.phGlobal'));
    type('fatura');
    await settle();
    expect(search.fn.mock.calls[0][1]).toEqual({ convId: null, limit: 80 });
    expect(count()).toBe(translate('chat:search.zero'));
    expect(document.querySelector('.searchResults')!.textContent).toContain(
      translate('chat:search.hintGlobal'),
    );
  });

  it.each([
    ['tr', 'Siz'],
    ['en', 'You'],
  ])(
    'names each hit’s sender once (%s): none in a direct chat, "%s" for mine, the name in a group',
    async (lng, you) => {
      await applyLanguage(lng);
      const group: ChatItem = { ...chat('g1'), type: 'group', group: true, name: 'Operasyon' };
      appStore.setState({
        chats: [{ ...chat('c1'), name: 'Can Demir' }, group],
        sel: null,
        me: { userId: 'u-ada' } as never,
      });
      search.fn.mockResolvedValue({
        total: 4,
        items: [
          hit('m1', 'c1', 'fatura', { senderName: 'Can Demir' }),
          hit('m2', 'c1', 'fatura', { senderId: 'u-ada', senderName: 'Ada Yılmaz' }),
          hit('m3', 'g1', 'fatura', { senderId: 'u-elif', senderName: 'Elif Şahin' }),
          hit('m4', 'g1', 'fatura', { senderId: 'u-ada', senderName: 'Ada Yılmaz' }),
        ],
      });
      try {
        mount();
        type('fatura');
        await settle();
        const rows = [...document.querySelectorAll('.searchHit')].map((r) => [
          r.querySelector('span')!.textContent,
          r.querySelector('.searchHitSender')?.textContent ?? null,
        ]);
        expect(rows).toEqual([
          ['Can Demir', null],
          ['Can Demir', you],
          ['Operasyon', 'Elif Şahin'],
          ['Operasyon', you],
        ]);
      } finally {
        await applyLanguage('tr');
      }
    },
  );

  it('Escape in the field closes the bar without reaching the window', () => {
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    mount();
    fireEvent.keyDown(field(), { key: 'Escape' });
    window.removeEventListener('keydown', seen);
    expect(appStore.getState().chatSearch).toBeNull();
    expect(seen).not.toHaveBeenCalled();
  });
});

describe('search hit text', () => {
  it.each([
    ['fatura ödendi', 'Fatura', ['fatura']],
    ['.fatura ödendi', 'fatura', ['fatura']],
    ['teklif ve fatura', 'teklif fatura', ['teklif']],
    ['see https://fatura.test/x and fatura', 'fatura', ['fatura']],
  ])('in %j the query %j marks %j', (text, query, marks) => {
    const { container } = render(
      <ThemeProvider>
        <SearchHitText text={text} query={query} />
      </ThemeProvider>,
    );
    expect([...container.querySelectorAll('mark')].map((m) => m.textContent!.toLowerCase())).toEqual(marks);
    expect(container.querySelector('a')).toBeNull();
    cleanup();
  });

  it('takes the first non-empty word even after leading punctuation', () => {
    expect([markWord('...fatura 2026'), markWord('  '), markWord('İzmir')]).toEqual(['fatura', '', 'izmir']);
  });

  it('has no count before the first answer', () => {
    expect(countLabel(null, 0)).toBeNull();
  });
});
