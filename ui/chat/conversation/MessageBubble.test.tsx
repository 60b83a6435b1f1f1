import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage, initI18n } from '../../resources/i18n';
import { formatTime, type MessageView } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore, configureStore, deps, type AppState } from '../../store';
import { MessageBubble } from './MessageBubble';

const initial = appStore.getState();
let actions: Record<string, ReturnType<typeof vi.fn>>;
const saved = { api: deps.api, invoke: deps.invoke };

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(() => {
  actions = {
    reactToMessage: vi.fn(async () => {}),
    askConfirm: vi.fn(),
    showToast: vi.fn(),
    openTaskPopover: vi.fn(),
  };
  appStore.setState({
    ...initial,
    me: { userId: 'me' },
    tenant: { slug: 'acme', policies: { tasksEnabled: true } },
    ...actions,
  } as Partial<AppState>);
});

afterEach(() => {
  cleanup();
  configureStore({ api: saved.api, invoke: saved.invoke });
  vi.useRealTimers();
});

const minutesAgo = (n: number) => new Date(Date.now() - n * 60_000).toISOString();
const own = (over: Partial<MessageView> = {}): MessageView => ({
  id: 'm1',
  seq: 7,
  senderId: 'me',
  in: false,
  text: 'merhaba',
  time: '10:00',
  sentAt: minutesAgo(1),
  state: 'sent',
  ...over,
});

function bubble(
  message: MessageView,
  extra: { onForward?: (m: MessageView) => void; compact?: boolean } = {},
) {
  return render(
    <ThemeProvider>
      <MessageBubble
        message={message}
        convId="c1"
        isGroup={false}
        firstOfCluster
        lastOfCluster
        compactTools={extra.compact ?? false}
        onReply={vi.fn()}
        onForward={extra.onForward ?? vi.fn()}
      />
    </ThemeProvider>,
  );
}

const menuItems = () =>
  screen.getAllByRole('menuitem').map((b) => b.getAttribute('aria-label') ?? b.textContent);
const openMenu = () => fireEvent.contextMenu(screen.getByText('merhaba'));

describe('the message menu', () => {
  it.each([
    [
      'a sent message',
      own(),
      [
        '👍',
        '❤️',
        '😂',
        '😮',
        '😢',
        '🙏',
        'Yanıtla',
        'İlet',
        'Kopyala',
        'Görev oluştur',
        'Düzenle',
        'Mesaj bilgisi',
        'Herkesten sil',
        'Benden sil',
      ],
    ],
    [
      'a message without a seq',
      own({ seq: undefined, state: 'queued' }),
      ['Yanıtla', 'İlet', 'Kopyala', 'Mesaj bilgisi', 'Benden sil'],
    ],
    [
      'at 121 minutes',
      own({ sentAt: minutesAgo(121) }),
      [
        '👍',
        '❤️',
        '😂',
        '😮',
        '😢',
        '🙏',
        'Yanıtla',
        'İlet',
        'Kopyala',
        'Görev oluştur',
        'Mesaj bilgisi',
        'Benden sil',
      ],
    ],
    [
      'an incoming message',
      own({ in: true, senderId: 'u2' }),
      ['👍', '❤️', '😂', '😮', '😢', '🙏', 'Yanıtla', 'İlet', 'Kopyala', 'Görev oluştur', 'Benden sil'],
    ],
  ])('%s', (_, m, items) => {
    bubble(m);
    openMenu();
    expect(menuItems()).toEqual(items);
    expect(
      screen.getByText(
        items.includes('Herkesten sil') ? 'herkesten ya da yalnızca bu cihazdan' : 'yalnızca bu cihazdan',
      ),
    ).toBeTruthy();
  });

  it('hands the message to forward, and deletes for everyone only after confirming', async () => {
    const onForward = vi.fn();
    const del = vi.fn(async () => {});
    appStore.setState({ deleteForEveryone: del });
    bubble(own(), { onForward });
    openMenu();
    fireEvent.click(screen.getByText('İlet'));
    expect(onForward).toHaveBeenCalledWith(expect.objectContaining({ id: 'm1' }));
    openMenu();
    fireEvent.click(screen.getByText('Herkesten sil'));
    expect(del).not.toHaveBeenCalled();
    const ask = actions.askConfirm.mock.calls[0][0] as { title: string; onConfirm: () => Promise<void> };
    expect(ask.title).toBe('Herkesten silinsin mi?');
    await ask.onConfirm();
    expect(del).toHaveBeenCalledWith('c1', 'm1');
  });

  it('opens the task popover with the sender as suggested assignee of an incoming message', () => {
    bubble(own({ in: true, senderId: 'u2', text: 'merhaba' }));
    openMenu();
    fireEvent.click(screen.getByText('Görev oluştur'));
    expect(actions.openTaskPopover).toHaveBeenCalledWith(
      expect.objectContaining({
        convId: 'c1',
        originSeq: 7,
        originLabel: 'merhaba',
        initialTitle: 'merhaba',
        suggestAssignee: 'u2',
      }),
    );
  });

  it.each([
    [false, 5],
    [true, 1],
  ])('compact tools %s show %i buttons', (compact, count) => {
    const { container } = bubble(own(), { compact });
    expect(container.querySelectorAll('.msgTool')).toHaveLength(count);
  });
});

describe('ticks and reactions', () => {
  it('shows a read message like a delivered one while read receipts are off', () => {
    appStore.setState({ prefs: { ...initial.prefs, readReceipts: false } });
    const { container } = bubble(own({ state: 'read' }));
    expect(container.querySelector('.msgMeta')?.getAttribute('data-tick')).toBe('double:meta');
    cleanup();
    appStore.setState({ prefs: { ...initial.prefs, readReceipts: true } });
    const again = bubble(own({ state: 'read' }));
    expect(again.container.querySelector('.msgMeta')?.getAttribute('data-tick')).toBe('double:read');
  });

  it('fetches the names once per reaction signature, and again after a failure', async () => {
    const fetch = vi
      .fn()
      .mockRejectedValueOnce(new Error('down'))
      .mockResolvedValue({
        items: [
          { emoji: '👍', userId: 'a', name: 'Ayşe' },
          { emoji: '👍', userId: 'b', name: 'Ali' },
        ],
      });
    configureStore({ api: { ...deps.api, messageReactions: fetch } });
    const m = own({
      reactions: [
        { emoji: '👍', count: 2, mine: true },
        { emoji: '❤️', count: 1, mine: false },
      ],
    });
    bubble(m);
    const chip = screen.getByText('👍 2');
    await act(async () => fireEvent.mouseEnter(chip));
    expect(screen.getByRole('tooltip').textContent).toContain('Yükleniyor');
    await act(async () => fireEvent.mouseEnter(chip));
    await act(async () => fireEvent.mouseEnter(chip));
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('tooltip').textContent).toBe('👍Ayşe\nAli');
    await act(async () => fireEvent.mouseEnter(screen.getByText('❤️')));
    expect(screen.getByRole('tooltip').textContent).toBe('❤️—');
    expect(fetch).toHaveBeenCalledTimes(2);
    fireEvent.click(chip);
    expect(actions.reactToMessage).toHaveBeenCalledWith('c1', 'm1', '👍');
  });
});

describe('message text in a bubble', () => {
  it('keeps all of a 200,000-letter text at the widest bubble, breaks its run, and cuts a quote of it', () => {
    const long = 'ağaç'.repeat(50_000);
    const { container } = bubble(
      own({ in: true, senderId: 'u2', text: long, reply: { id: 'm0', name: 'Can', text: long } }),
    );
    // The text is whole; its one run of letters got break opportunities.
    const shown = container.querySelector('.msgText')!.textContent!;
    expect(shown.replaceAll('\u200B', '')).toBe(long);
    expect(shown.length).toBeGreaterThan(long.length);
    // A selection of it is copied without the breaks.
    const range = document.createRange();
    range.selectNodeContents(container.querySelector('.msgText')!);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    const setData = vi.fn();
    fireEvent.copy(container.querySelector('.msgText')!, { clipboardData: { setData } });
    expect(setData).toHaveBeenCalledWith('text/plain', long);
    expect((container.querySelector('.msgBubble') as HTMLElement).style.width).toBe('62%');
    const quote = container.querySelector('.msgReply')!.textContent!;
    expect(quote.length).toBeLessThan(400);
    cleanup();
    const short = bubble(own({ reply: { id: 'm0', name: 'Can', text: 'kısa' } })).container;
    expect((short.querySelector('.msgBubble') as HTMLElement).style.width).toBe('');
    expect(short.querySelector('.msgReply')!.textContent).toBe('Cankısa');
  });

  it('draws markup as text and opens links through the opener without reaching the bubble', async () => {
    const invoke = vi.fn(async () => null);
    configureStore({ invoke: invoke as unknown as typeof deps.invoke });
    const rowClick = vi.fn();
    const { container } = render(
      <div onClick={rowClick}>
        <ThemeProvider>
          <MessageBubble
            message={own({ text: '<img src=x onerror=alert(1)> bkz. acme.test/x.' })}
            convId="c1"
            isGroup={false}
            firstOfCluster
            lastOfCluster
            compactTools={false}
            onReply={vi.fn()}
            onForward={vi.fn()}
          />
        </ThemeProvider>
      </div>,
    );
    expect(container.querySelector('.msgText img')).toBeNull();
    expect(container.querySelector('.msgText')?.textContent).toBe(
      '<img src=x onerror=alert(1)> bkz. acme.test/x.',
    );
    const link = screen.getByText('acme.test/x');
    expect(link.getAttribute('href')).toBe('https://acme.test/x');
    await act(async () => fireEvent.click(link));
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'https://acme.test/x' });
    expect(rowClick).not.toHaveBeenCalled();
  });
});

describe('texts made at drawing time', () => {
  afterEach(() => {
    localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
    return applyLanguage('tr');
  });

  // Kept texts would stay in the language of the moment the message arrived.
  it('time and file size follow a switch of language in a bubble already drawn', async () => {
    const file = { fileId: 'f-9', name: 'rapor.pdf', size: '1,5 MB', sizeBytes: 1_572_864, progress: 100 };
    const at = '2026-03-04T15:05:00Z';
    const { container } = bubble(own({ text: undefined, file, sentAt: at, time: '18:05' }));
    const meta = () => container.querySelector('.msgMeta')!.textContent ?? '';
    const status = () => container.querySelector('.fileRow')!.textContent ?? '';
    expect(meta()).toContain(formatTime(at));
    expect(meta()).not.toMatch(/[AP]M/);
    expect(status()).toContain('1,5 MB');
    localStorage.setItem('velmora.settings', JSON.stringify({ language: 'en' }));
    await act(() => applyLanguage('en'));
    expect(meta()).toMatch(/\d:05\s?[AP]M/);
    expect(status()).toContain('1.5 MB');
  });
});

describe('time of a picture', () => {
  const img = { fileId: 'f-1', color: '#2a7f8a', label: 'depo.png' };
  it.each([
    ['a bare picture', own({ text: undefined, img }), true],
    ['a picture with a caption', own({ text: 'depo', img }), false],
    [
      'a picture with reactions',
      own({ text: undefined, img, reactions: [{ emoji: '👍', count: 1, mine: false }] }),
      false,
    ],
  ])('%s', (_name, message, over) => {
    const { container } = bubble(message);
    const meta = container.querySelector<HTMLElement>('.msgMeta')!;
    expect(meta.textContent).toContain(formatTime(message.sentAt));
    // Drawn in white, it must lie on the picture, never on the bubble's own light ground.
    const tile = container.querySelector('.imageTile');
    expect(meta.previousElementSibling === tile).toBe(over);
    expect(meta.style.position === 'absolute').toBe(over);
  });
});
