import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { detailsSlots } from './slots';
import { initI18n } from '../../resources/i18n';
import type { ChatItem } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore, configureStore, deps, type AppState } from '../../store';
import { ChatDetails } from './ChatDetails';

const initial = appStore.getState();
const saved = { api: deps.api };
let actions: Record<string, ReturnType<typeof vi.fn>>;
let gallery: ReturnType<typeof vi.fn>;

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(() => {
  actions = {
    renameGroup: vi.fn(async () => {}),
    fetchMembers: vi.fn(async () => {}),
    setDetailActiveTab: vi.fn(),
    askConfirm: vi.fn(),
    openDialog: vi.fn(),
    makeGroupAdmin: vi.fn(async () => {}),
    demoteGroupAdmin: vi.fn(async () => {}),
    removeGroupMember: vi.fn(async () => {}),
    openDirectoryProfile: vi.fn(),
    openChatWithPerson: vi.fn(async () => {}),
    leaveGroup: vi.fn(async () => {}),
    setDetail: vi.fn(),
  };
  gallery = vi.fn(async () => ({ items: [], nextCursor: null }));
  configureStore({ api: { ...saved.api, gallery } as typeof deps.api });
  appStore.setState({
    ...initial,
    me: { userId: 'me', name: 'Ben' },
    tenant: { slug: 'acme', policies: { tasksEnabled: true } },
    groupMembers: {
      g1: [
        { userId: 'me', name: 'Ben', role: 'admin' },
        { userId: 'u-ada', name: 'Ada Yılmaz', role: 'admin', title: 'Ürün' },
        { userId: 'u-can', name: 'Can Demir', role: 'member' },
      ],
    },
    ...actions,
  } as Partial<AppState>);
});

afterEach(() => {
  cleanup();
  configureStore({ api: saved.api });
  delete detailsSlots.Tasks;
});

const group = (over: Partial<ChatItem> = {}): ChatItem => ({
  id: 'g1',
  type: 'group',
  name: 'Satış',
  initials: 'SA',
  group: true,
  members: 3,
  myRole: 'admin',
  last: '',
  time: '',
  ...over,
});

function panel(chat: ChatItem) {
  const view = render(
    <ThemeProvider>
      <ChatDetails chat={chat} />
    </ThemeProvider>,
  );
  return {
    ...view,
    rerenderWith: (next: ChatItem) =>
      view.rerender(
        <ThemeProvider>
          <ChatDetails chat={next} />
        </ThemeProvider>,
      ),
  };
}

const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));

describe('administration by role', () => {
  it('shows a member no photo button, pencil or member menu, but the add-members button', () => {
    panel(group({ myRole: 'member' }));
    expect(screen.queryByRole('button', { name: 'Grup fotoğrafını değiştir' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Düzenle' })).toBeNull();
    tab('Üyeler');
    expect(screen.queryByRole('button', { name: 'Üye işlemleri' })).toBeNull();
    fireEvent.contextMenu(screen.getByText('Can Demir'));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getByText('Üye ekle'));
    expect(actions.openDialog).toHaveBeenCalledWith('addmembers');
  });

  it('gives an admin the photo button, the pencil and a menu on every other member', () => {
    panel(group());
    expect(screen.getByRole('button', { name: 'Grup fotoğrafını değiştir' })).toBeTruthy();
    tab('Üyeler');
    expect(screen.getAllByRole('button', { name: 'Üye işlemleri' })).toHaveLength(2);
    expect(screen.getByText('Seçenekler için bir üyeye tıklayın')).toBeTruthy();
  });
});

describe('renaming', () => {
  it.each([
    ['the same name', 'Satış', null],
    ['blanks', '   ', null],
    ['a padded new name', '  Satış Ekibi  ', 'Satış Ekibi'],
  ])('to %s sends %s', (_case, typed, sent) => {
    panel(group());
    fireEvent.click(screen.getByRole('button', { name: 'Düzenle' }));
    const input = screen.getByDisplayValue('Satış');
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: 'Enter' });
    if (sent) expect(actions.renameGroup).toHaveBeenCalledWith('g1', sent);
    else expect(actions.renameGroup).not.toHaveBeenCalled();
    expect(screen.queryByDisplayValue(typed)).toBeNull();
  });

  it('closes on Escape with the name restored, and the Escape goes no further', () => {
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    panel(group());
    fireEvent.click(screen.getByRole('button', { name: 'Düzenle' }));
    const input = screen.getByDisplayValue('Satış');
    fireEvent.change(input, { target: { value: 'Başka' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    window.removeEventListener('keydown', outside);
    expect(outside).not.toHaveBeenCalled();
    expect(screen.getByText('Satış')).toBeTruthy();
    expect(actions.renameGroup).not.toHaveBeenCalled();
  });
});

describe('member menu', () => {
  function openMenuOf(name: string) {
    const row = screen.getByText(name).closest('[data-qa="member-row"]') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Üye işlemleri' }));
    return screen.getByRole('menu');
  }

  it.each([
    ['Ada Yılmaz', 'Yöneticiliği al', 'demoteGroupAdmin', ['g1', 'u-ada']],
    ['Can Demir', 'Yönetici yap', 'makeGroupAdmin', ['g1', 'u-can']],
    ['Can Demir', 'Mesaj gönder', 'openChatWithPerson', ['u-can']],
    ['Can Demir', 'Profili görüntüle', 'openDirectoryProfile', ['u-can']],
  ])('%s: "%s" runs %s and closes the menu', (name, item, action, args) => {
    panel(group());
    tab('Üyeler');
    fireEvent.click(within(openMenuOf(name)).getByText(item));
    expect(actions[action]).toHaveBeenCalledWith(...args);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('removes a member only after the confirmation', async () => {
    panel(group());
    tab('Üyeler');
    fireEvent.click(within(openMenuOf('Can Demir')).getByText('Gruptan çıkar'));
    expect(actions.removeGroupMember).not.toHaveBeenCalled();
    const request = actions.askConfirm.mock.calls[0][0];
    expect(request.title).toBe('Can Demir gruptan çıkarılsın mı?');
    await request.onConfirm();
    expect(actions.removeGroupMember).toHaveBeenCalledWith('g1', 'u-can');
  });

  it('opens on a right-click and closes on a click outside', () => {
    panel(group());
    tab('Üyeler');
    fireEvent.contextMenu(screen.getByText('Can Demir'));
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('tabs', () => {
  it('shows the tasks slot when a task is opened from elsewhere, even on another tab', () => {
    detailsSlots.Tasks = ({ convId }) => <div>tasks of {convId}</div>;
    panel(group());
    tab('Medya');
    act(() => appStore.setState({ detailInitialTab: 'tasks', detailTabNonce: 1 }));
    expect(screen.getByText('tasks of g1')).toBeTruthy();
    expect(actions.setDetailActiveTab).toHaveBeenLastCalledWith('tasks');
  });

  it('falls back to info when tasks are turned off, and reports null when it goes away', () => {
    appStore.setState({ detailInitialTab: 'tasks' });
    const view = panel(group());
    expect(actions.setDetailActiveTab).toHaveBeenLastCalledWith('tasks');
    act(() => appStore.setState({ tenant: { slug: 'acme', policies: { tasksEnabled: false } } }));
    expect(screen.queryByRole('tab', { name: 'Görevler' })).toBeNull();
    expect(actions.setDetailActiveTab).toHaveBeenLastCalledWith('info');
    view.unmount();
    expect(actions.setDetailActiveTab).toHaveBeenLastCalledWith(null);
  });

  it('asks before leaving, and a refused leave leaves the panel as it was', async () => {
    panel(group());
    fireEvent.click(screen.getByText('Gruptan ayrıl'));
    const request = actions.askConfirm.mock.calls[0][0];
    expect(request.body).toContain('"Satış"');
    await act(() => request.onConfirm());
    expect(actions.leaveGroup).toHaveBeenCalledWith('g1');
    expect(actions.setDetail).not.toHaveBeenCalled();
    expect(screen.getByText('Ayrıntılar')).toBeTruthy();
  });
});

describe('shared media pages', () => {
  const image = (fileId: string) => ({
    fileId,
    name: `${fileId}.png`,
    mime: 'image/png',
    thumbnailUrl: `blob:${fileId}`,
  });

  it('loads each list on the first showing of its segment only', async () => {
    panel(group());
    expect(gallery).not.toHaveBeenCalled();
    tab('Medya');
    await screen.findByText('Henüz medya paylaşılmadı');
    expect(gallery.mock.calls).toEqual([['g1', 'media', undefined]]);
    tab('Bilgi');
    tab('Medya');
    fireEvent.click(screen.getByRole('button', { name: 'Dosyalar' }));
    await screen.findByText('Henüz dosya paylaşılmadı');
    fireEvent.click(screen.getByRole('button', { name: 'Medya' }));
    expect(gallery.mock.calls).toEqual([
      ['g1', 'media', undefined],
      ['g1', 'file', undefined],
    ]);
  });

  it('appends unseen files from the next page and drops the row after a page without cursor', async () => {
    gallery
      .mockResolvedValueOnce({ items: [image('a'), image('b')], nextCursor: 'c2' })
      .mockResolvedValueOnce({ items: [image('b'), image('c')] });
    panel(group());
    tab('Medya');
    await screen.findByText('Daha fazla göster');
    fireEvent.click(screen.getByText('Daha fazla göster'));
    await vi.waitFor(() => expect(document.querySelectorAll('[data-qa="media-tile"]')).toHaveLength(3));
    expect(gallery).toHaveBeenLastCalledWith('g1', 'media', 'c2');
    expect(screen.queryByText('Daha fazla göster')).toBeNull();
  });

  it('reads a failed first page as empty, and a failed further page changes nothing', async () => {
    gallery.mockRejectedValueOnce(new Error('down'));
    panel(group());
    tab('Medya');
    await screen.findByText('Henüz medya paylaşılmadı');

    cleanup();
    gallery.mockReset();
    gallery
      .mockResolvedValueOnce({ items: [image('a')], nextCursor: 'c2' })
      .mockRejectedValueOnce(new Error('down'));
    panel(group({ id: 'g2' }));
    tab('Medya');
    fireEvent.click(await screen.findByText('Daha fazla göster'));
    await screen.findByText('Daha fazla göster');
    expect(document.querySelectorAll('[data-qa="media-tile"]')).toHaveLength(1);
  });
});
