import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../resources/i18n';
import { ThemeProvider } from '../resources/theme';
import { resetVoicePlayback, voiceDeps } from './voice';
import { VoiceRecorder } from './VoiceRecorder';

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

const saved = { ...voiceDeps };
let track: { stop: ReturnType<typeof vi.fn> };
let revoked: string[];
let audios: FakeAudio[];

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

function fakeDevices(fail?: Error) {
  track = { stop: vi.fn() };
  revoked = [];
  audios = [];
  voiceDeps.getUserMedia = fail
    ? () => Promise.reject(fail)
    : async () => ({ getTracks: () => [track] }) as unknown as MediaStream;
  voiceDeps.newAudioContext = () => ({
    createMediaStreamSource: () => ({ connect: () => {} }),
    createAnalyser: () => ({ fftSize: 0, getByteTimeDomainData: (b: Uint8Array) => b.fill(200) }),
    close: () => {},
  });
  voiceDeps.newRecorder = () => {
    const r = {
      ondataavailable: null as ((e: { data: Blob }) => void) | null,
      onstop: null as (() => void) | null,
      onerror: null,
      start: () => {},
      stop: () => {
        r.ondataavailable?.({ data: new Blob(['voice']) });
        queueMicrotask(() => r.onstop?.());
      },
    };
    return r;
  };
  voiceDeps.createObjectURL = () => 'blob:rec';
  voiceDeps.revokeObjectURL = (u) => revoked.push(u);
  voiceDeps.newAudio = (src) => {
    const a = new FakeAudio(src);
    audios.push(a);
    return a as unknown as HTMLAudioElement;
  };
}

const handlers = () => ({
  onSend: vi.fn(),
  onClose: vi.fn(),
  onPermissionDenied: vi.fn(),
  onError: vi.fn(),
});

function strip(h: ReturnType<typeof handlers>, callActive = false) {
  return render(
    <ThemeProvider>
      <VoiceRecorder callActive={callActive} {...h} />
    </ThemeProvider>,
  );
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
}

const phase = (c: HTMLElement) => c.querySelector('.voiceRecorder')?.getAttribute('data-phase');

beforeEach(() => {
  vi.useFakeTimers();
  fakeDevices();
});
afterEach(() => {
  cleanup();
  Object.assign(voiceDeps, saved);
  resetVoicePlayback();
  vi.useRealTimers();
});

describe('VoiceRecorder', () => {
  it('discards a recording stopped at 900 ms and closes 900 ms later', async () => {
    const h = handlers();
    const { container } = strip(h);
    await flush();
    expect(phase(container)).toBe('recording');
    await advance(900);
    fireEvent.click(screen.getByLabelText('Kaydı durdur'));
    expect(screen.getByText('Çok kısa — en az 1 saniye konuşun')).toBeTruthy();
    expect(track.stop).toHaveBeenCalled();
    await advance(899);
    expect(h.onClose).not.toHaveBeenCalled();
    await advance(1);
    expect(h.onClose).toHaveBeenCalledTimes(1);
    expect(h.onSend).not.toHaveBeenCalled();
  });

  it('previews a recording stopped at 1000 ms, plays it as the page audio and sends it once', async () => {
    const h = handlers();
    const { container } = strip(h);
    await flush();
    // The meter follows the levels: the newest bar is the loudest one.
    await advance(1000);
    const bars = container.querySelectorAll<HTMLElement>('.voiceMeter span');
    expect(bars).toHaveLength(32);
    expect(bars[31].style.height).not.toBe('4%');
    expect(container.querySelector('.voiceElapsed')?.textContent).toBe('0:01');
    fireEvent.click(screen.getByLabelText('Kaydı durdur'));
    await flush();
    expect(phase(container)).toBe('preview');
    fireEvent.click(screen.getByLabelText('Dinle'));
    expect(audios[0].src).toBe('blob:rec');
    expect(screen.getByLabelText('Duraklat')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Sesli mesajı gönder'));
    expect(audios[0].paused).toBe(true);
    expect(revoked).toEqual(['blob:rec']);
    expect(h.onSend).toHaveBeenCalledTimes(1);
    const sent = h.onSend.mock.calls[0][0] as { file: File; durationMs: number; waveform: number[] };
    expect(sent.file.name).toBe('Sesli mesaj.m4a');
    expect(sent.durationMs).toBe(1000);
    expect(sent.waveform).toHaveLength(48);
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });

  it('shows the time left in the last 10 s and reaches preview by itself at 5:00', async () => {
    const h = handlers();
    const { container } = strip(h);
    await flush();
    await advance(289_800);
    expect(screen.queryByText(/^kalan/)).toBeNull();
    await advance(400);
    expect(screen.getByText('kalan 0:09')).toBeTruthy();
    await advance(9_800);
    expect(phase(container)).toBe('preview');
    expect(screen.getByText('5:00')).toBeTruthy();
  });

  it('ends the recording as a stop when a call becomes active', async () => {
    const h = handlers();
    const { container, rerender } = strip(h);
    await flush();
    await advance(2000);
    rerender(
      <ThemeProvider>
        <VoiceRecorder callActive {...h} />
      </ThemeProvider>,
    );
    await flush();
    expect(phase(container)).toBe('preview');
  });

  it.each([
    ['NotAllowedError', 'onPermissionDenied'],
    ['SecurityError', 'onPermissionDenied'],
    ['NotFoundError', 'onError'],
  ] as const)('a %s closes the strip through %s', async (name, called) => {
    fakeDevices(new DOMException('no', name));
    const h = handlers();
    strip(h);
    await flush();
    expect(h[called]).toHaveBeenCalledTimes(1);
    expect(h[called === 'onError' ? 'onPermissionDenied' : 'onError']).not.toHaveBeenCalled();
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });

  it('cancels and closes once from the first button, and leaving mid-recording frees the microphone', async () => {
    const h = handlers();
    strip(h);
    await flush();
    fireEvent.click(screen.getByLabelText('Kaydı iptal et'));
    expect(track.stop).toHaveBeenCalledTimes(1);
    expect(h.onClose).toHaveBeenCalledTimes(1);
    cleanup();
    expect(h.onClose).toHaveBeenCalledTimes(1);

    const h2 = handlers();
    strip(h2);
    await flush();
    cleanup();
    expect(track.stop).toHaveBeenCalledTimes(2);
    expect(h2.onSend).not.toHaveBeenCalled();
  });

  it('cancels a recorder that arrives after the strip was closed', async () => {
    let resolve!: (s: MediaStream) => void;
    voiceDeps.getUserMedia = () => new Promise((r) => (resolve = r));
    const h = handlers();
    strip(h);
    fireEvent.click(screen.getByLabelText('Kaydı iptal et'));
    resolve({ getTracks: () => [track] } as unknown as MediaStream);
    await flush();
    expect(track.stop).toHaveBeenCalledTimes(1);
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });
});
