import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../resources/i18n';
import { ThemeProvider } from '../resources/theme';
import { resetVoicePlayback, voiceDeps } from './voice';
import { VoiceBubble, voiceBubbleDeps, type VoiceBubbleProps } from './VoiceBubble';

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

class FakeAudio {
  paused = true;
  currentTime = 0;
  duration = Number.NaN;
  playbackRate = 1;
  ontimeupdate: (() => void) | null = null;
  onended: (() => void) | null = null;
  onpause: (() => void) | null = null;
  onplay: (() => void) | null = null;
  constructor(public src: string) {}
  play() {
    this.paused = false;
    this.onplay?.();
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.onpause?.();
  }
  removeAttribute() {}
}

const saved = { ...voiceDeps };
const savedUrl = { ...voiceBubbleDeps };
let audios: FakeAudio[];
let getFileUrl: ReturnType<typeof vi.fn>;

beforeEach(() => {
  audios = [];
  voiceDeps.newAudio = (src) => {
    const a = new FakeAudio(src);
    audios.push(a);
    return a as unknown as HTMLAudioElement;
  };
  getFileUrl = vi.fn(async (id: string) => `blob:${id}`);
  voiceBubbleDeps.getFileUrl = getFileUrl as unknown as typeof voiceBubbleDeps.getFileUrl;
});
afterEach(() => {
  cleanup();
  Object.assign(voiceDeps, saved);
  Object.assign(voiceBubbleDeps, savedUrl);
  resetVoicePlayback();
});

const voice = (over: Partial<VoiceBubbleProps['voice']> = {}): VoiceBubbleProps['voice'] => ({
  fileId: 'f1',
  durationMs: 7000,
  waveform: [10, 50, 100],
  progress: 100,
  ...over,
});

function bubble(props: Partial<VoiceBubbleProps> & { testId?: string } = {}) {
  const { testId = 'b', ...rest } = props;
  return (
    <div data-testid={testId}>
      <VoiceBubble voice={voice()} isIn uploading={false} {...rest} />
    </div>
  );
}

const flush = () => act(async () => {});
const inside = (id: string) => screen.getByTestId(id);
const playIn = (id: string) => inside(id).querySelector<HTMLButtonElement>('.voicePlay')!;

describe('VoiceBubble', () => {
  it('loads with the message type or audio/mp4 on the first press and plays at the shared speed', async () => {
    render(
      <ThemeProvider>
        {bubble({ testId: 'a', voice: voice({ fileId: 'fa', mime: 'audio/aac' }) })}
        {bubble({ testId: 'b', voice: voice({ fileId: 'fb' }) })}
      </ThemeProvider>,
    );
    expect(inside('a').querySelector('.voiceTime')?.textContent).toBe('0:07');
    fireEvent.click(inside('a').querySelector('.voiceRate')!);
    expect(inside('b').querySelector('.voiceRate')?.textContent).toBe('1.5x');
    expect(inside('b').querySelector('.voiceRate')?.getAttribute('aria-label')).toBe('Oynatma hızı 1.5 kat');

    fireEvent.click(playIn('a'));
    await flush();
    expect(getFileUrl).toHaveBeenLastCalledWith('fa', 'audio/aac');
    expect(audios[0].playbackRate).toBe(1.5);
    expect(playIn('a').dataset.tip).toBe('Duraklat');
    expect(playIn('a').getAttribute('aria-label')).toBe('Sesli mesajı duraklat');

    // Starting the second one pauses the first.
    fireEvent.keyDown(playIn('b'), { key: 'Enter' });
    await flush();
    expect(getFileUrl).toHaveBeenLastCalledWith('fb', 'audio/mp4');
    expect(audios[0].paused).toBe(true);
    expect(audios[1].paused).toBe(false);
    expect(playIn('a').dataset.tip).toBe('Dinle');

    // The speed applies to the playing audio at once.
    fireEvent.click(inside('b').querySelector('.voiceRate')!);
    expect(audios[1].playbackRate).toBe(2);

    // Remaining time while playing, back to the start at the end; later presses reuse the element.
    act(() => {
      audios[1].currentTime = 3;
      audios[1].ontimeupdate?.();
    });
    expect(inside('b').querySelector('.voiceTime')?.textContent).toBe('0:04');
    act(() => {
      audios[1].pause();
      audios[1].onended?.();
    });
    expect(inside('b').querySelector('.voiceTime')?.textContent).toBe('0:07');
    fireEvent.click(playIn('b'));
    await flush();
    expect(audios).toHaveLength(2);
    expect(getFileUrl).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['uploading', { uploading: true, voice: voice({ progress: 42.4 }) }, 'Yükleniyor', 'Yükleniyor · %42'],
    ['failed', { voice: voice({ failed: true }) }, 'Yükleme başarısız', 'Yükleme başarısız'],
    ['without a file id', { voice: voice({ fileId: undefined }) }, 'Dinle', '0:07'],
  ])('does nothing when %s', async (_name, props, title, time) => {
    render(<ThemeProvider>{bubble(props)}</ThemeProvider>);
    fireEvent.click(playIn('b'));
    await flush();
    expect(getFileUrl).not.toHaveBeenCalled();
    expect(playIn('b').dataset.tip).toBe(title);
    expect(inside('b').querySelector('.voiceTime')?.textContent).toBe(time);
    expect(!!inside('b').querySelector('.voiceRate')).toBe(title === 'Dinle');
  });

  it('offers the retry on a failed upload and stays stopped when loading fails', async () => {
    const onRetry = vi.fn();
    const { unmount } = render(
      <ThemeProvider>{bubble({ voice: voice({ failed: true }), onRetry })}</ThemeProvider>,
    );
    fireEvent.click(playIn('b'));
    expect(onRetry).toHaveBeenCalledTimes(1);
    unmount();

    getFileUrl.mockRejectedValueOnce(new Error('offline'));
    render(<ThemeProvider>{bubble({ voice: voice({ waveform: [] }) })}</ThemeProvider>);
    fireEvent.click(playIn('b'));
    await flush();
    expect(audios).toHaveLength(0);
    expect(playIn('b').dataset.tip).toBe('Dinle');
    expect(inside('b').querySelector('.waveformBars')).toBeNull();
  });

  it('pauses its audio when it leaves the view', async () => {
    const { unmount } = render(<ThemeProvider>{bubble()}</ThemeProvider>);
    fireEvent.click(playIn('b'));
    await flush();
    expect(audios[0].paused).toBe(false);
    unmount();
    expect(audios[0].paused).toBe(true);
  });
});
