import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../resources/i18n';
import type { ChatItem, MessageView } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore, configureStore, deps, type AppState } from '../../store';
import { Composer, DRAFT_DELAY_MS } from './Composer';
import {
  VOICE_TEST_DELAY_MS,
  composerMedia,
  provideComposerMedia,
  resetVoiceTest,
  scheduleVoiceTest,
  type VoiceRecorderProps,
} from './composerMedia';

const initial = appStore.getState();
const direct: ChatItem = {
  id: 'c1',
  type: 'direct',
  name: 'Ayşe',
  initials: 'A',
  group: false,
  last: '',
  time: '',
};
const group: ChatItem = {
  id: 'g1',
  type: 'group',
  name: 'Ekip',
  initials: 'E',
  group: true,
  last: '',
  time: '',
};
const other: ChatItem = { ...direct, id: 'c2', name: 'Mehmet' };
const otherGroup: ChatItem = { ...group, id: 'g2', name: 'Pazarlama' };
const berk = { userId: 'b', name: 'Berk' };

let actions: Record<string, ReturnType<typeof vi.fn>>;

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(() => {
  actions = {
    sendMessage: vi.fn(),
    editMessage: vi.fn(async () => true),
    setDraft: vi.fn(),
    notifyTyping: vi.fn(),
    setEditing: vi.fn((m: MessageView | null) => appStore.setState({ editing: m })),
    cancelAttach: vi.fn(),
    confirmAttach: vi.fn(() => []),
    askConfirm: vi.fn(),
    showToast: vi.fn(),
    fetchMembers: vi.fn(async () => {}),
  };
  appStore.setState({
    ...initial,
    me: { userId: 'me', name: 'Ben' },
    drafts: {},
    msgs: {},
    ...actions,
  } as Partial<AppState>);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const view = (chat: ChatItem) =>
  render(
    <ThemeProvider>
      <Composer chat={chat} />
    </ThemeProvider>,
  );
/** The pane keeps its composer across conversations: the same instance gets the next chat. */
const reopen = (shown: ReturnType<typeof view>, chat: ChatItem) =>
  shown.rerender(
    <ThemeProvider>
      <Composer chat={chat} />
    </ThemeProvider>,
  );
const field = () => screen.getByRole('textbox') as HTMLTextAreaElement;
const type = (value: string, caret = value.length) => {
  const el = field();
  // The prototype's setter: React's own tracker must see the value as changed.
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set?.call(el, value);
  el.setSelectionRange(caret, caret);
  fireEvent.input(el);
};

describe('Composer keys', () => {
  it('turns ":) " at the start into the emoji with the caret after the blank, not after a letter', () => {
    view(direct);
    type(':) ');
    expect(field().value).toBe('🙂 ');
    expect(field().selectionStart).toBe(3);
    type('a:) ');
    expect(field().value).toBe('a:) ');
  });

  it('sends on Enter but not while an input method composes', () => {
    view(direct);
    type('merhaba');
    fireEvent.keyDown(field(), { key: 'Enter', keyCode: 229 });
    fireEvent.keyDown(field(), { key: 'Enter', isComposing: true });
    fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true });
    expect(actions.sendMessage).not.toHaveBeenCalled();
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(actions.sendMessage).toHaveBeenCalledWith('merhaba', undefined);
    expect(field().value).toBe('');
    expect(actions.setDraft).toHaveBeenLastCalledWith('c1', '');
  });

  it('converts a trailing heart on send and keeps blank text from sending', () => {
    view(direct);
    type('   ');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(actions.sendMessage).not.toHaveBeenCalled();
    type('seni seviyorum <3');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(actions.sendMessage).toHaveBeenCalledWith('seni seviyorum ❤️', undefined);
  });

  it('picks a mention and sends one range for the longer of two names', () => {
    appStore.setState({
      groupMembers: {
        g1: [
          { userId: 'me', name: 'Ben' },
          { userId: 'a', name: 'Ali' },
          { userId: 'v', name: 'Ali Veli' },
        ],
      },
    });
    view(group);
    type('@Al');
    expect(screen.getAllByRole('option').map((o) => o.querySelector('.mentionName')?.textContent)).toEqual([
      'Ali',
      'Ali Veli',
    ]);
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(field().value).toBe('@Ali ');
    type('@Ali @Ali V');
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    fireEvent.keyDown(field(), { key: 'Tab' });
    expect(field().value).toBe('@Ali @Ali Veli ');
    type('@Ali Veli selam');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(actions.sendMessage).toHaveBeenCalledWith('@Ali Veli selam', [
      { userId: 'v', offset: 0, length: 9 },
    ]);
  });

  it('opens no picker for an "@" inside a word, and asks for members once a query opens', () => {
    view(group);
    type('mail@ali');
    expect(screen.queryByRole('listbox')).toBeNull();
    type('@');
    expect(screen.getByRole('listbox').textContent).toBe('Üyeler yükleniyor…');
    expect(actions.fetchMembers).toHaveBeenCalledWith('g1');
  });

  it('asks no members for the next group when a query was open in the one left', () => {
    appStore.setState({ groupMembers: { g1: [berk] } });
    const shown = view(group);
    type('@');
    expect(screen.getByRole('listbox')).toBeTruthy();
    reopen(shown, otherGroup);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(actions.fetchMembers).not.toHaveBeenCalled();
  });
});

describe('Composer drafts and edits', () => {
  const msg: MessageView = { id: 'm1', seq: 4, senderId: 'me', in: false, text: 'eski metin', time: '' };

  it('saves the draft 400 ms after the last change', () => {
    vi.useFakeTimers();
    view(direct);
    type('taslak');
    type('taslak 2');
    act(() => vi.advanceTimersByTime(DRAFT_DELAY_MS - 1));
    expect(actions.setDraft).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(actions.setDraft).toHaveBeenCalledExactlyOnceWith('c1', 'taslak 2');
  });

  it('edits a message, and leaving during the edit stores the pre-edit text as the draft', () => {
    vi.useFakeTimers();
    appStore.setState({ msgs: { c1: [msg] }, drafts: { c2: 'öteki' } });
    const { rerender } = view(direct);
    type('yarım kalan');
    act(() => appStore.getState().setEditing(msg));
    expect(field().value).toBe('eski metin');
    type('yeni metin');
    act(() => vi.advanceTimersByTime(1000));
    expect(actions.setDraft).not.toHaveBeenCalledWith('c1', 'yeni metin');
    rerender(
      <ThemeProvider>
        <Composer chat={other} />
      </ThemeProvider>,
    );
    expect(actions.setDraft).toHaveBeenLastCalledWith('c1', 'yarım kalan');
    expect(field().value).toBe('öteki');
  });

  it('sends an edit, leaves it for an unchanged text, and Escape cancels it without reaching the window', async () => {
    appStore.setState({ msgs: { c1: [msg] } });
    view(direct);
    type('önceki');
    act(() => appStore.getState().setEditing(msg));
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(actions.editMessage).not.toHaveBeenCalled();
    expect(field().value).toBe('önceki');

    act(() => appStore.getState().setEditing(msg));
    type('düzeltildi');
    await act(async () => {
      fireEvent.keyDown(field(), { key: 'Enter' });
    });
    expect(actions.editMessage).toHaveBeenCalledWith('c1', 'm1', 'düzeltildi', undefined);
    expect(field().value).toBe('önceki');

    const windowEscape = vi.fn();
    window.addEventListener('keydown', windowEscape);
    act(() => appStore.getState().setEditing(msg));
    fireEvent.keyDown(field(), { key: 'Escape' });
    window.removeEventListener('keydown', windowEscape);
    expect(windowEscape).not.toHaveBeenCalled();
    expect(actions.setEditing).toHaveBeenLastCalledWith(null);
    expect(field().value).toBe('önceki');
  });

  it('leaves the draft of the next conversation alone when an edit finishes saving after the change', async () => {
    let saved!: (ok: boolean) => void;
    actions.editMessage.mockReturnValueOnce(new Promise<boolean>((resolve) => (saved = resolve)));
    appStore.setState({ msgs: { c1: [msg] }, drafts: { c2: 'öteki' } });
    const shown = view(direct);
    type('yarım kalan');
    act(() => appStore.getState().setEditing(msg));
    type('düzeltildi');
    fireEvent.keyDown(field(), { key: 'Enter' });
    // Selecting another conversation drops the store's edit along with it.
    act(() => {
      appStore.setState({ editing: null });
      reopen(shown, other);
    });
    await act(async () => saved(true));
    expect(field().value).toBe('öteki');
    shown.unmount();
    expect(actions.setDraft).toHaveBeenCalledWith('c1', 'yarım kalan');
    expect(actions.setDraft).toHaveBeenLastCalledWith('c2', 'öteki');
  });

  const groupMsg: MessageView = { ...msg, id: 'm2', text: 'eski metin' };

  it('gives the draft back with the mentions picked in it when an edit ends', () => {
    appStore.setState({ groupMembers: { g1: [berk] }, msgs: { g1: [groupMsg] } });
    view(group);
    type('@Be');
    fireEvent.keyDown(field(), { key: 'Enter' });
    type('@Berk selam');
    act(() => appStore.getState().setEditing(groupMsg));
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(field().value).toBe('@Berk selam');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(actions.sendMessage).toHaveBeenCalledWith('@Berk selam', [{ userId: 'b', offset: 0, length: 5 }]);
  });

  it.each([
    ['its cancel button', 'İptal et'],
    ['a save from the send button', 'Değişikliği kaydet'],
  ])('closes an open mention picker when the edit ends by %s', async (_how, button) => {
    appStore.setState({ groupMembers: { g1: [berk] }, msgs: { g1: [groupMsg] }, drafts: { g1: 'taslak' } });
    view(group);
    act(() => appStore.getState().setEditing(groupMsg));
    type('eski metin @B');
    expect(screen.getByRole('listbox')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByLabelText(button));
    });
    expect(field().value).toBe('taslak');
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(actions.sendMessage).toHaveBeenCalledWith('taslak', []);
  });

  it('keeps the edit open with the new text when saving fails', async () => {
    actions.editMessage.mockResolvedValueOnce(false);
    appStore.setState({ msgs: { c1: [msg] } });
    view(direct);
    act(() => appStore.getState().setEditing(msg));
    type('olmadı');
    await act(async () => {
      fireEvent.keyDown(field(), { key: 'Enter' });
    });
    expect(field().value).toBe('olmadı');
    expect(screen.getByText('Mesajı düzenliyorsunuz')).toBeTruthy();
  });
});

describe('Composer voice', () => {
  const saved = { ...composerMedia };
  beforeEach(() => resetVoiceTest());
  afterEach(() => {
    resetVoiceTest();
    provideComposerMedia(saved);
  });

  // The engine's first format answer holds the page for most of a second: asked while the pane
  // mounts, it held back the history of the first conversation opened.
  it('asks the recording test once per page, after the pane is up, and then shows the microphone', () => {
    vi.useFakeTimers();
    const test = vi.fn(() => true);
    provideComposerMedia({ canRecordVoice: test });
    const first = view(direct);
    expect(test).not.toHaveBeenCalled();
    expect(screen.queryByLabelText('Sesli mesaj kaydet')).toBeNull();
    act(() => vi.advanceTimersByTime(VOICE_TEST_DELAY_MS));
    expect(test).toHaveBeenCalledTimes(1);
    expect(screen.getByLabelText('Sesli mesaj kaydet')).toBeTruthy();
    first.unmount();
    view(other);
    act(() => vi.advanceTimersByTime(VOICE_TEST_DELAY_MS));
    expect(screen.getByLabelText('Sesli mesaj kaydet')).toBeTruthy();
    expect(test).toHaveBeenCalledTimes(1);
  });

  it('puts a test still waiting from the chat list behind a conversation that opens', () => {
    vi.useFakeTimers();
    const test = vi.fn(() => true);
    provideComposerMedia({ canRecordVoice: test });
    scheduleVoiceTest();
    act(() => vi.advanceTimersByTime(VOICE_TEST_DELAY_MS - 100));
    view(direct);
    act(() => vi.advanceTimersByTime(200));
    expect(test).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(VOICE_TEST_DELAY_MS));
    expect(test).toHaveBeenCalledTimes(1);
  });

  it('keeps the microphone hidden when the web view cannot record the format', () => {
    vi.useFakeTimers();
    provideComposerMedia({ canRecordVoice: () => false });
    view(direct);
    act(() => vi.advanceTimersByTime(VOICE_TEST_DELAY_MS));
    expect(screen.queryByLabelText('Sesli mesaj kaydet')).toBeNull();
  });

  it('offers the microphone settings through the native command when the microphone is denied', async () => {
    vi.useFakeTimers();
    const invoke = vi.fn(async () => null);
    const savedInvoke = deps.invoke;
    configureStore({ invoke: invoke as unknown as typeof deps.invoke });
    provideComposerMedia({
      canRecordVoice: () => true,
      VoiceRecorder: ({ onPermissionDenied }: VoiceRecorderProps) => (
        <button type="button" onClick={onPermissionDenied}>
          deny
        </button>
      ),
    });
    try {
      view(direct);
      act(() => vi.advanceTimersByTime(VOICE_TEST_DELAY_MS));
      fireEvent.click(screen.getByLabelText('Sesli mesaj kaydet'));
      fireEvent.click(screen.getByText('deny'));
      const ask = actions.askConfirm.mock.calls[0][0] as { title: string; onConfirm: () => Promise<void> };
      expect(ask.title).toBe('Mikrofon izni gerekli');
      await ask.onConfirm();
      expect(invoke).toHaveBeenCalledWith('open_privacy_settings', { target: 'microphone' });
    } finally {
      configureStore({ invoke: savedInvoke });
    }
  });
});
