import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../resources/i18n';
import type { MessageView } from '../resources/presenters';
import { ThemeProvider } from '../resources/theme';
import { appStore } from '../store';
import { startDownload } from './downloads';
import { useOfficePdf } from './hooks';
import { MediaViewer } from './MediaViewer';

vi.mock('./hooks', () => ({
  useFileUrl: vi.fn((fileId?: string) => (fileId ? `blob:${fileId}` : undefined)),
  useOfficePdf: vi.fn(() => ({ state: 'loading' })),
  useVideoStream: vi.fn((fileId?: string) =>
    fileId ? { url: `http://127.0.0.1/t/${fileId}`, failed: false } : { failed: false },
  ),
}));
vi.mock('./downloads', async (load) => ({
  ...(await load<typeof import('./downloads')>()),
  startDownload: vi.fn(async () => '/d/x'),
}));

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

const picture = (id: string, seq?: number): MessageView => ({
  id: `m${id}`,
  seq,
  senderId: 'u1',
  in: true,
  time: '10:00',
  img: { fileId: `f${id}`, color: '#123', label: `${id}.png` },
});

const initial = appStore.getState();
let askConfirm: ReturnType<typeof vi.fn>;
let openDialog: ReturnType<typeof vi.fn>;
let deleteMessage: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  askConfirm = vi.fn();
  openDialog = vi.fn();
  deleteMessage = vi.fn();
  appStore.setState({
    sel: 'c1',
    msgs: {
      c1: [
        picture('A', 1),
        picture('B', 2),
        { ...picture('x'), img: undefined, text: 'hi' },
        picture('C', 3),
      ],
    },
    askConfirm,
    openDialog,
    deleteMessage,
    viewer: null,
  } as never);
});
afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
  vi.useRealTimers();
});

const open = (viewer: Record<string, unknown>) => {
  act(() => appStore.setState({ viewer }));
};
const viewer = () => appStore.getState().viewer as Record<string, unknown> | null;
const show = () =>
  render(
    <ThemeProvider>
      <MediaViewer />
    </ThemeProvider>,
  );

function sized(stage: HTMLElement) {
  const img = stage.querySelector('img')!;
  Object.defineProperty(img, 'offsetWidth', { value: 800, configurable: true });
  Object.defineProperty(img, 'offsetHeight', { value: 600, configurable: true });
  Object.defineProperty(stage, 'clientWidth', { value: 800, configurable: true });
  Object.defineProperty(stage, 'clientHeight', { value: 600, configurable: true });
  stage.getBoundingClientRect = () => ({ left: 0, top: 0, width: 800, height: 600 }) as DOMRect;
}
const zoomOf = (stage: HTMLElement) => ({
  scale: Number(stage.dataset.scale),
  tx: Number(stage.dataset.tx),
  ty: Number(stage.dataset.ty),
});

describe('MediaViewer', () => {
  it('moves through the conversation pictures, wrapping at both ends', () => {
    const { container } = show();
    open({ fileId: 'fC', label: 'C.png', msgId: 'mC', color: '#123' });
    fireEvent.click(container.querySelector('.viewerNext')!);
    expect(viewer()).toMatchObject({ fileId: 'fA', msgId: 'mA', label: 'A.png' });
    fireEvent.click(container.querySelector('.viewerPrev')!);
    expect(viewer()).toMatchObject({ fileId: 'fC', msgId: 'mC' });
    // Opened from the files tab there is no message: no arrows.
    open({ fileId: 'fZ', label: 'Z.png' });
    expect(container.querySelector('.viewerNext')).toBeNull();
  });

  it('zooms by wheel and double click around the pointer and starts over for another file', () => {
    const { container } = show();
    open({ fileId: 'fA', label: 'A.png', msgId: 'mA' });
    const stage = container.querySelector<HTMLElement>('.zoomStage')!;
    sized(stage);
    fireEvent.wheel(stage, { deltaY: 100, clientX: 600, clientY: 300 });
    expect(zoomOf(stage)).toEqual({ scale: 1, tx: 0, ty: 0 });

    // A double click at (500, 400): 100, 100 from the centre stays under the pointer.
    fireEvent.click(stage, { clientX: 500, clientY: 400 });
    fireEvent.click(stage, { clientX: 500, clientY: 400 });
    fireEvent.doubleClick(stage, { clientX: 500, clientY: 400 });
    expect(zoomOf(stage)).toEqual({ scale: 2.5, tx: -150, ty: -150 });
    act(() => vi.advanceTimersByTime(300));
    // The clicks of the double click did not toggle the bars.
    expect(container.querySelector<HTMLElement>('.viewerTop')!.style.visibility).toBe('visible');

    fireEvent.wheel(stage, { deltaY: 100, clientX: 400, clientY: 300 });
    expect(zoomOf(stage).scale).toBeCloseTo(2.5 * 0.8187, 3);
    fireEvent.wheel(stage, { deltaY: -100, clientX: 400, clientY: 300 });
    fireEvent.doubleClick(stage, { clientX: 10, clientY: 10 });
    expect(zoomOf(stage)).toEqual({ scale: 1, tx: 0, ty: 0 });

    // Drag pans beyond 4 px only while zoomed, and the click ending it does nothing.
    fireEvent.doubleClick(stage, { clientX: 400, clientY: 300 });
    fireEvent.pointerDown(stage, { button: 0, clientX: 400, clientY: 300 });
    fireEvent.pointerMove(stage, { clientX: 403, clientY: 300 });
    expect(zoomOf(stage).tx).toBe(0);
    fireEvent.pointerMove(stage, { clientX: 450, clientY: 280 });
    expect(zoomOf(stage)).toEqual({ scale: 2.5, tx: 50, ty: -20 });
    fireEvent.pointerUp(stage);
    fireEvent.click(stage);
    act(() => vi.advanceTimersByTime(300));
    expect(container.querySelector<HTMLElement>('.viewerTop')!.style.visibility).toBe('visible');

    open({ fileId: 'fB', label: 'B.png', msgId: 'mB' });
    expect(zoomOf(container.querySelector<HTMLElement>('.zoomStage')!)).toEqual({ scale: 1, tx: 0, ty: 0 });
  });

  it('hides the picture bars 3 s after the last movement and toggles them with a single click', () => {
    const { container } = show();
    open({ fileId: 'fA', label: 'A.png', msgId: 'mA' });
    const top = () => container.querySelector<HTMLElement>('.viewerTop')!.style.visibility;
    act(() => vi.advanceTimersByTime(2000));
    fireEvent.mouseMove(container.querySelector('.mediaViewer')!);
    act(() => vi.advanceTimersByTime(2999));
    expect(top()).toBe('visible');
    act(() => vi.advanceTimersByTime(1));
    expect(top()).toBe('hidden');
    const stage = container.querySelector<HTMLElement>('.zoomStage')!;
    fireEvent.click(stage);
    act(() => vi.advanceTimersByTime(249));
    expect(top()).toBe('hidden');
    act(() => vi.advanceTimersByTime(1));
    expect(top()).toBe('visible');
    expect(stage.querySelector('img')!.dataset.tip).toBe('Denetimleri gizlemek için tıklayın');
  });

  it('closes on Escape and a press on the backdrop, not on the content', () => {
    const { container } = show();
    open({ fileId: 'fA', label: 'A.png', msgId: 'mA' });
    fireEvent.mouseDown(container.querySelector('.zoomStage img')!);
    fireEvent.mouseDown(container.querySelector('.viewerBottom')!);
    fireEvent.mouseDown(container.querySelector('.viewerNext')!);
    expect(viewer()).not.toBeNull();
    fireEvent.mouseDown(container.querySelector('.mediaViewer')!);
    expect(viewer()).toBeNull();
    open({ fileId: 'fA', label: 'A.png', msgId: 'mA' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(viewer()).toBeNull();
  });

  it('closes on a press beside the picture, where the zoom stage covers the backdrop', () => {
    const { container } = show();
    open({ fileId: 'fA', label: 'A.png', msgId: 'mA' });
    fireEvent.mouseDown(container.querySelector('.zoomStage')!, { clientX: 20, clientY: 300 });
    expect(viewer()).toBeNull();
  });

  it('offers the download when the Office rendition is refused, named by kind', () => {
    vi.mocked(useOfficePdf).mockReturnValue({ state: 'unavailable' });
    show();
    open({ fileId: 'fd', mime: 'application/msword' });
    expect(screen.getByText('Bu belgenin önizlemesi yok')).toBeTruthy();
    fireEvent.click(screen.getByText('İndir', { selector: '.viewerPanelDownload' }));
    expect(startDownload).toHaveBeenCalledWith('fd', 'belge');
  });

  it('counts a video element error as failed and offers its download', () => {
    const { container } = show();
    open({ fileId: 'fv', mime: 'video/mp4', msgId: 'mv' });
    const el = container.querySelector('video')!;
    expect(el.getAttribute('src')).toBe('http://127.0.0.1/t/fv');
    fireEvent.error(el);
    expect(screen.getByText('Video oynatılamıyor')).toBeTruthy();
    fireEvent.click(container.querySelector('.viewerPanelDownload')!);
    expect(startDownload).toHaveBeenCalledWith('fv', 'video.mp4');
  });

  it.each([
    ['video/mp4', 'mv', 'Video silinsin mi?', 'Videoyu sil'],
    ['application/pdf', 'mv', 'Dosya silinsin mi?', 'Dosyayı sil'],
    [undefined, 'mA', 'Görsel silinsin mi?', 'Görseli sil'],
  ])('asks before deleting a %s, after closing', (mime, msgId, title, action) => {
    show();
    open({ fileId: 'f1', mime, msgId, label: 'x' });
    fireEvent.click(screen.getByText('Sil'));
    expect(viewer()).toBeNull();
    const ask = askConfirm.mock.calls[0][0] as { title: string; actionLabel: string; onConfirm: () => void };
    expect([ask.title, ask.actionLabel]).toEqual([title, action]);
    ask.onConfirm();
    expect(deleteMessage).toHaveBeenCalledWith(msgId);
  });

  it('forwards only a message with a sequence number, and deletes only from a message', () => {
    show();
    open({ fileId: 'fA', label: 'A.png', msgId: 'mA' });
    fireEvent.click(screen.getByText('İlet'));
    expect(openDialog).toHaveBeenCalledWith('forward', { srcMsgId: 'mA', label: 'A.png' });
    expect(viewer()).toBeNull();

    open({ fileId: 'fx', msgId: 'mx' });
    expect(screen.getByText('İlet').closest('button')!.disabled).toBe(true);
    open({ fileId: 'fz', label: 'z.png' });
    expect(screen.getByText('Sil').closest('button')!.disabled).toBe(true);
  });
});
