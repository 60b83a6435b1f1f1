import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ComponentType } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../net/api';
import { initI18n } from '../../resources/i18n';
import { formatTime, type ChatItem, type DirectoryPerson, type MessageView } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore, configureStore, deps, type AppState } from '../../store';
import { AddMembersDialog } from './AddMembersDialog';
import { ConfirmDialog } from './ConfirmDialog';
import { ForwardDialog } from './ForwardDialog';
import { MessageInfoDialog } from './MessageInfoDialog';
import { NewChatDialog } from './NewChatDialog';
import { StatusMessageDialog } from './StatusMessageDialog';

const initial = appStore.getState();
const saved = { api: deps.api };
let actions: Record<string, ReturnType<typeof vi.fn>>;

const person = (userId: string, name: string): DirectoryPerson => ({
  userId,
  name,
  title: '',
  initials: name.slice(0, 2).toUpperCase(),
  ext: '',
  dept: '',
  loc: '',
});
const directory = [
  person('u-ivan', 'Ivan Petrov'),
  person('u-irina', 'Irina Sokolova'),
  person('u-ada', 'Ada Yılmaz'),
];
const chat = (over: Partial<ChatItem>): ChatItem => ({
  id: 'c1',
  type: 'direct',
  name: '',
  initials: '',
  group: false,
  last: '',
  time: '',
  ...over,
});

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(() => {
  actions = {
    openDialog: vi.fn(),
    createGroup: vi.fn(async () => {}),
    ensureChatWithPerson: vi.fn(async (id: string) => `dm-${id}`),
    forwardTo: vi.fn(),
    setStatusMessage: vi.fn(async () => {}),
    addGroupMembers: vi.fn(async () => {}),
    closeConfirm: vi.fn(),
  };
  appStore.setState({
    ...initial,
    me: { userId: 'me' },
    tenant: { slug: 'acme', policies: {} },
    directory,
    ...actions,
  } as Partial<AppState>);
});

afterEach(() => {
  cleanup();
  configureStore({ api: saved.api });
});

const show = (View: ComponentType) =>
  render(
    <ThemeProvider>
      <View />
    </ThemeProvider>,
  );
const typeInto = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const names = (qa: string) =>
  [...document.querySelectorAll(`[data-qa="${qa}"]`)].map((e) => e.getAttribute('aria-label'));

describe('new chat and group', () => {
  async function toInfoStep() {
    show(NewChatDialog);
    fireEvent.click(screen.getByText('Yeni grup'));
    fireEvent.click(screen.getByText('Ivan Petrov'));
    fireEvent.click(screen.getByText('İleri'));
    const input = screen.getByPlaceholderText('Örn. Satış ekibi');
    typeInto(input, '  istanbul ekibi ');
    return input;
  }

  it('finds people by Turkish-folded names in the pick step', () => {
    show(NewChatDialog);
    typeInto(screen.getByRole('textbox'), 'i');
    expect(screen.getByText('Ivan Petrov')).toBeTruthy();
    expect(screen.getByText('Irina Sokolova')).toBeTruthy();
    typeInto(screen.getByRole('textbox'), 'ivan');
    expect(screen.queryByText('Irina Sokolova')).toBeNull();
  });

  it('walks pick → members → info and creates with the trimmed name', async () => {
    const input = await toInfoStep();
    expect(screen.getByText('Grup bilgileri')).toBeTruthy();
    expect(screen.getByText('İS')).toBeTruthy();
    expect(screen.getByText('ÜYELER · 2')).toBeTruthy();
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(actions.createGroup).toHaveBeenCalledWith('istanbul ekibi', ['u-ivan']);
  });

  it.each([
    [
      'a refusal shows the server message',
      new ApiError(409, 'CONFLICT', 'Bu adla bir grup var'),
      'Bu adla bir grup var',
    ],
    [
      'no connection shows the fixed text',
      new ApiError(0, 'NETWORK', 'offline'),
      'Grup oluşturulamadı — bağlantınızı denetleyip yeniden deneyin',
    ],
    [
      'any other failure shows the fixed text',
      new Error('boom'),
      'Grup oluşturulamadı — bağlantınızı denetleyip yeniden deneyin',
    ],
  ])('stays on the info step when %s', async (_case, err, line) => {
    actions.createGroup.mockRejectedValueOnce(err);
    await toInfoStep();
    await act(async () => fireEvent.click(screen.getByText('Grubu oluştur')));
    expect(screen.getByRole('alert').textContent).toBe(line);
    expect(screen.getByText('Grup bilgileri')).toBeTruthy();
    expect(screen.getByText('Yeniden dene')).toBeTruthy();
  });
});

describe('forward', () => {
  beforeEach(() => {
    appStore.setState({
      forwardPayload: { srcMsgId: 'm1', label: 'Fatura' },
      chats: [
        chat({ id: 'dm-ada', name: 'Ada Yılmaz', peerUserId: 'u-ada' }),
        chat({ id: 'g1', name: 'İzmir', group: true, type: 'group', members: 4 }),
      ],
    });
  });

  it('lists people only when they have no direct conversation, filtered by folded names', () => {
    show(ForwardDialog);
    expect(names('forward-person')).toEqual(['Ivan Petrov', 'Irina Sokolova']);
    typeInto(screen.getByRole('textbox'), 'izm');
    expect(names('forward-chat')).toEqual(['İzmir']);
    expect(names('forward-person')).toEqual([]);
  });

  it('makes all chosen people’s conversations at once, then forwards once to every target', async () => {
    const pending: ((id: string | null) => void)[] = [];
    actions.ensureChatWithPerson.mockImplementation(() => new Promise((r) => pending.push(r)));
    show(ForwardDialog);
    fireEvent.click(screen.getByText('İzmir'));
    fireEvent.click(screen.getByText('Ivan Petrov'));
    fireEvent.click(screen.getByText('Irina Sokolova'));
    expect(screen.getByText('3 sohbete iletilecek')).toBeTruthy();
    fireEvent.click(screen.getByText('Gönder'));
    expect(actions.ensureChatWithPerson.mock.calls).toEqual([['u-ivan'], ['u-irina']]);
    expect(actions.forwardTo).not.toHaveBeenCalled();
    await act(async () => {
      pending[0]('dm-ivan');
      pending[1](null);
    });
    expect(actions.forwardTo).toHaveBeenCalledTimes(1);
    expect(actions.forwardTo).toHaveBeenCalledWith(['g1', 'dm-ivan']);
  });
});

describe('status message', () => {
  it('keeps 60 of a pasted 70 characters and saves with the clear choice', async () => {
    show(StatusMessageDialog);
    typeInto(screen.getByRole('textbox'), 'x'.repeat(70));
    expect(screen.getByText('60/60')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('1 saat'));
    await act(async () => fireEvent.click(screen.getByText('Kaydet')));
    expect(actions.setStatusMessage).toHaveBeenCalledWith('x'.repeat(60), '1h');
    expect(actions.openDialog).toHaveBeenCalledWith(null);
  });

  it('is read-only under a locked policy', () => {
    appStore.setState({
      tenant: { slug: 'acme', name: 'Acme', policies: { statusMessageEditable: false } },
      statusMessage: 'İzindeyim',
    });
    show(StatusMessageDialog);
    expect(screen.getByText('Durum mesajı Acme güvenlik politikası gereği düzenlenemez.')).toBeTruthy();
    fireEvent.click(screen.getByText('Kaydet'));
    expect(actions.setStatusMessage).not.toHaveBeenCalled();
  });
});

describe('add members', () => {
  beforeEach(() => {
    appStore.setState({ sel: 'g1', groupMembers: { g1: [{ userId: 'me' }, { userId: 'u-ivan' }] } });
  });

  it.each([
    ['the workspace default', { groupHistoryDefault: 'days30' }, 'Son 30 gün', 'days30'],
    ['"all" without a policy', {}, 'Tüm geçmiş', 'all'],
  ])('hides members and preselects %s', async (_case, policies, label, sent) => {
    appStore.setState({ tenant: { slug: 'acme', policies } });
    show(AddMembersDialog);
    expect(names('add-person')).toEqual(['Irina Sokolova', 'Ada Yılmaz']);
    expect((screen.getByLabelText(label) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByText('Irina Sokolova'));
    await act(async () => fireEvent.click(screen.getByText('Ekle')));
    expect(actions.addGroupMembers).toHaveBeenCalledWith('g1', ['u-irina'], sent);
  });

  it('enables the button again after a refusal', async () => {
    actions.addGroupMembers.mockRejectedValueOnce(new Error('refused'));
    show(AddMembersDialog);
    fireEvent.click(screen.getByText('Ada Yılmaz'));
    await act(async () => fireEvent.click(screen.getByText('Ekle')));
    await act(async () => fireEvent.click(screen.getByText('Ekle')));
    expect(actions.addGroupMembers).toHaveBeenCalledTimes(2);
  });
});

describe('message info', () => {
  const mine = (over: Partial<MessageView>): MessageView => ({
    id: 'm1',
    seq: 5,
    senderId: 'me',
    in: false,
    text: 'merhaba',
    time: '10:00',
    ...over,
  });
  const row = (key: string) => document.querySelector(`[data-qa="receipt-${key}"]`) as HTMLElement;

  it.each([
    ['read with receipts on', 'read', true, ['true', 'true', 'true'], '✓'],
    ['read with receipts off', 'read', false, ['true', 'true', 'false'], '—'],
    ['delivered', 'delivered', true, ['true', 'true', 'false'], '—'],
    ['queued', 'queued', true, ['false', 'false', 'false'], '—'],
  ] as const)('a direct message %s', (_case, state, readReceipts, reached, readValue) => {
    appStore.setState({
      sel: 'c1',
      chats: [chat({ id: 'c1', name: 'Ada' })],
      msgInfoTarget: mine({ state }),
      prefs: { ...initial.prefs, readReceipts },
    });
    show(MessageInfoDialog);
    expect(['sent', 'delivered', 'read'].map((k) => row(k).dataset.reached)).toEqual(reached);
    expect(row('read').textContent).toBe(`Okundu${readValue}`);
  });

  it('gives the send time in the language in force, not as formatted when the message arrived', () => {
    const sentAt = '2026-03-04T21:41:00.000Z';
    appStore.setState({
      sel: 'c1',
      chats: [chat({ id: 'c1', name: 'Ada' })],
      msgInfoTarget: mine({ state: 'sent', sentAt, time: '9:41 PM' }),
    });
    show(MessageInfoDialog);
    expect(row('sent').textContent).toContain(formatTime(sentAt));
    expect(row('sent').textContent).not.toContain('PM');
  });

  it('asks the group receipts again when the group’s lowest read position moves', async () => {
    const receipts = vi
      .fn()
      .mockResolvedValueOnce({ readBy: [], deliveredTo: [{ userId: 'u-ada', name: 'Ada Yılmaz' }] })
      .mockResolvedValueOnce({ readBy: [{ userId: 'u-ada', name: 'Ada Yılmaz' }], deliveredTo: [] });
    configureStore({ api: { ...saved.api, receipts } as typeof deps.api });
    const group = chat({ id: 'g1', name: 'İzmir', group: true, type: 'group', minReadSeq: 4 });
    appStore.setState({ sel: 'g1', chats: [group], msgInfoTarget: mine({}) });
    show(MessageInfoDialog);
    await screen.findByText('OKUYANLAR · 0');
    act(() => appStore.setState({ chats: [{ ...group, minReadSeq: 5 }] }));
    await screen.findByText('OKUYANLAR · 1');
    expect(receipts).toHaveBeenCalledTimes(2);
    expect(receipts).toHaveBeenCalledWith('g1', 'm1');
  });
});

describe('confirmation', () => {
  it('runs the action once and closes; cancel only closes', () => {
    const onConfirm = vi.fn(async () => {});
    appStore.setState({ confirm: { title: 'Sil?', body: 'Emin misiniz', actionLabel: 'Sil', onConfirm } });
    show(ConfirmDialog);
    fireEvent.click(screen.getByText('Sil'));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(actions.closeConfirm).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Vazgeç'));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(actions.closeConfirm).toHaveBeenCalledTimes(2);
  });
});
