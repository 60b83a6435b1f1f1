import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { VirtuosoMockContext } from 'react-virtuoso';
import { initI18n } from '../resources/i18n';
import { ThemeProvider } from '../resources/theme';
import { appStore } from '../store';
import { deps } from '../store/deps';
import { addToHistory, resetDownloads, revealInFolder, startDownload } from './downloads';
import { FilesTab, filesTabDeps } from './FilesTab';

vi.mock('./hooks', () => ({ useMediaUrl: () => ({ url: undefined, failed: false, retry: () => {} }) }));
vi.mock('./downloads', async (load) => ({
  ...(await load<typeof import('./downloads')>()),
  startDownload: vi.fn(async () => '/home/u/Downloads/x'),
  revealInFolder: vi.fn(async () => 'ok'),
}));

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

const file = (fileId: string, over: Record<string, unknown> = {}) => ({
  fileId,
  name: `${fileId}.bin`,
  mime: 'application/zip',
  sizeBytes: 2048,
  sentAt: '2026-01-05T10:00:00Z',
  conversationId: 'c1',
  conversationName: 'Proje',
  conversationType: 'group',
  ...over,
});

type Call = [string, string | null, number, string | undefined];
let calls: Call[];
let answers: ((v: unknown) => void)[];
let rejects: ((e: unknown) => void)[];
const savedDeps = { ...filesTabDeps };
const initial = appStore.getState();
let setViewer: ReturnType<typeof vi.fn>;
let showToast: ReturnType<typeof vi.fn>;
let goToChat: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.removeItem('velmora.downloads.v1');
  resetDownloads();
  calls = [];
  answers = [];
  rejects = [];
  filesTabDeps.meFiles = ((type: string, cursor: string | null, limit: number, q?: string) => {
    calls.push([type, cursor, limit, q]);
    return new Promise((resolve, reject) => {
      answers.push(resolve as (v: unknown) => void);
      rejects.push(reject);
    });
  }) as typeof filesTabDeps.meFiles;
  setViewer = vi.fn();
  showToast = vi.fn();
  goToChat = vi.fn(async () => {});
  appStore.setState({ setViewer, showToast, jumpToFileMessage: goToChat } as never);
});
afterEach(() => {
  cleanup();
  Object.assign(filesTabDeps, savedDeps);
  appStore.setState(initial, true);
  vi.useRealTimers();
});

function tab() {
  return render(
    <ThemeProvider>
      <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 60 }}>
        <FilesTab />
      </VirtuosoMockContext.Provider>
    </ThemeProvider>,
  );
}

const answer = async (i: number, value: unknown) => {
  await act(async () => answers[i](value));
};
const rows = (c: HTMLElement) => [...c.querySelectorAll('.filesRow')].map((r) => r.getAttribute('data-file'));

describe('FilesTab', () => {
  it('reloads the server list once, 300 ms after the last key, and drops older answers', async () => {
    const { container } = tab();
    expect(calls).toEqual([['all', null, 50, undefined]]);
    expect(screen.getByText('Yükleniyor…')).toBeTruthy();
    const field = screen.getByPlaceholderText('Dosya adıyla ara');
    for (const text of ['r', 'ra', 'rap']) {
      fireEvent.change(field, { target: { value: text } });
      await act(async () => vi.advanceTimersByTime(200));
    }
    expect(calls).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(100));
    expect(calls).toEqual([
      ['all', null, 50, undefined],
      ['all', null, 50, 'rap'],
    ]);
    // The first answer arrives late and belongs to an older load.
    await answer(0, { items: [file('old')], nextCursor: null });
    expect(rows(container)).toEqual([]);
    await answer(1, { items: [file('rapor')], nextCursor: null });
    expect(rows(container)).toEqual(['rapor']);

    fireEvent.click(screen.getByText('Medya'));
    expect(calls[2]).toEqual(['media', null, 50, 'rap']);
  });

  it('asks the REST client for the first page without a cursor, and fills the frame row', async () => {
    // A null cursor would reach the server as the text "null", which it refuses.
    const meFiles = vi.spyOn(deps.api, 'meFiles').mockResolvedValue({ items: [], nextCursor: null });
    filesTabDeps.meFiles = savedDeps.meFiles;
    const { container } = tab();
    await act(async () => {});
    expect(meFiles).toHaveBeenCalledWith('all', undefined, 50, undefined);
    // Its share of the body row, like the other tabs, so the 920 px column can centre in it.
    const root = container.querySelector<HTMLElement>('.filesTab')!;
    expect(root.style.flexGrow).toBe('1');
    expect(root.style.minWidth).toMatch(/^0(px)?$/);
    meFiles.mockRestore();
  });

  it('pages by cursor without listing a file twice', async () => {
    const { container } = tab();
    await answer(0, { items: [file('a'), file('b')], nextCursor: 'k2' });
    await act(async () => vi.advanceTimersByTime(10));
    // The mock viewport shows every row, so reaching the end asks for the next page.
    expect(calls[1]).toEqual(['all', 'k2', 50, undefined]);
    await answer(1, { items: [file('b'), file('c')], nextCursor: null });
    expect(rows(container)).toEqual(['a', 'b', 'c']);
    expect(calls).toHaveLength(2);
  });

  it('shows the failure with a retry, and the empty texts by chip and query', async () => {
    tab();
    await act(async () => rejects[0](new Error('503')));
    expect(screen.getByText('Dosyalar yüklenemedi')).toBeTruthy();
    fireEvent.click(screen.getByText('Tekrar dene'));
    expect(calls).toHaveLength(2);
    await answer(1, { items: [] });
    expect(screen.getByText('Henüz paylaşılan bir şey yok')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Dosya adıyla ara'), { target: { value: ' yok ' } });
    await act(async () => vi.advanceTimersByTime(300));
    await answer(2, { items: [] });
    expect(screen.getByText('«yok» ile eşleşen dosya yok')).toBeTruthy();
  });

  it('opens pictures, PDFs and Office documents, downloads anything else (videos too)', async () => {
    const { container } = tab();
    await answer(0, {
      items: [
        file('pic', { mime: 'image/png', name: 'pic.png' }),
        file('doc', { mime: 'application/vnd.ms-excel', name: 'tablo.xls' }),
        file('vid', { mime: 'video/mp4', name: 'film.mp4' }),
      ],
    });
    const open = (id: string) =>
      fireEvent.click(container.querySelector(`.filesRow[data-file="${id}"] .filesOpen`)!);
    open('pic');
    expect(setViewer).toHaveBeenLastCalledWith({
      fileId: 'pic',
      color: expect.any(String),
      label: 'pic.png',
    });
    open('doc');
    expect(setViewer).toHaveBeenLastCalledWith(
      expect.objectContaining({ fileId: 'doc', label: 'tablo.xls', mime: 'application/vnd.ms-excel' }),
    );
    open('vid');
    expect(setViewer).toHaveBeenCalledTimes(2);
    expect(startDownload).toHaveBeenCalledWith('vid', 'film.mp4');
    const actions = [...container.querySelectorAll('.filesAction')].map((b) => b.textContent);
    expect(actions).toEqual(['Aç', 'Aç', 'İndir']);
    fireEvent.click(container.querySelector('.filesChat')!);
    // At the message that carries the file, not just the conversation.
    expect(goToChat).toHaveBeenCalledWith({
      convId: 'c1',
      fileId: container.querySelector('.filesRow')!.getAttribute('data-file'),
      sharedAt: '2026-01-05T10:00:00Z',
    });

    vi.mocked(startDownload).mockRejectedValueOnce(new Error('nope'));
    fireEvent.click(container.querySelectorAll('.filesAction')[2]);
    await act(async () => {});
    expect(showToast).toHaveBeenCalledWith('İndirilemedi — yeniden deneyin');
  });

  it('filters the downloads at once by the folded name; missing ones are dimmed and inert', async () => {
    addToHistory({ fileId: '1', name: 'İSTANBUL.pdf', path: '/d/İSTANBUL.pdf', at: '2026-01-02T00:00:00Z' });
    addToHistory({ fileId: '2', name: 'rapor.docx', path: '/d/rapor.docx', at: '2026-01-03T00:00:00Z' });
    addToHistory({
      fileId: '3',
      name: 'gitti.txt',
      path: '/d/gitti.txt',
      at: '2026-01-04T00:00:00Z',
      missing: true,
    });
    const { container } = tab();
    fireEvent.click(screen.getByText('İndirilenler'));
    const names = () => [...container.querySelectorAll('.downloadRow')].map((r) => r.textContent);
    expect(names()).toHaveLength(3);
    expect(names()[0]).toContain('Diskte bulunamadı');
    fireEvent.click(container.querySelectorAll('.downloadRow')[0]);
    expect(revealInFolder).not.toHaveBeenCalled();

    const field = screen.getByPlaceholderText('Dosya adıyla ara');
    fireEvent.change(field, { target: { value: 'istanbul' } });
    expect(names()).toEqual([expect.stringContaining('İSTANBUL.pdf')]);
    vi.mocked(revealInFolder).mockResolvedValueOnce('missing');
    fireEvent.click(container.querySelector('.downloadRow')!);
    await act(async () => {});
    expect(revealInFolder).toHaveBeenCalledWith('/d/İSTANBUL.pdf');
    expect(showToast).toHaveBeenCalledWith('Dosya diskte bulunamadı — taşınmış ya da silinmiş olabilir');

    // Escape clears a non-empty field.
    fireEvent.keyDown(field, { key: 'Escape' });
    expect((field as HTMLInputElement).value).toBe('');
    expect(names()).toHaveLength(3);
  });
});
