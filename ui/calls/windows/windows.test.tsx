import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, translate } from '../../resources/i18n';
import type { CallMedia } from '../engine/useCallMedia';
import { nativeDisplayMedia } from '../engine/browser';
import { SCREEN_CAPTURE_CONSTRAINTS } from '../engine/types';
import { nativeSetup, rtcCalls } from '../../shell/rtc/fakeNative';
import { SHOW_DELAY_MS } from '../../resources/components/tooltips';
import { IDLE_CALL_STATE } from '../rules';
import { resetCallWindowDeps, type CallState, type CallWindowDeps } from './callWindow';
import { CallToast } from './CallToast';
import { CompactCallWindow } from './CompactCallWindow';
import { VideoCallWindow, resetSelfCorner } from './VideoCallWindow';

const rec = vi.hoisted(() => ({ tones: [] as (string | null)[], dtmf: [] as string[] }));
vi.mock('../tones', () => ({ useTone: (kind: string | null) => void rec.tones.push(kind) }));
vi.mock('../phoneNumber', async (original) => ({
  ...(await original<typeof import('../phoneNumber')>()),
  playDtmfTone: (key: string) => void rec.dtmf.push(key),
}));

const tr = (key: string, vars?: Record<string, unknown>) => translate(`calls:${key}`, vars);

let handlers: Map<string, Set<(p: unknown) => void>>;
let emits: { name: string; payload: unknown }[];
let invokes: { cmd: string; args?: Record<string, unknown> }[];
let closeHandler: (() => void) | null;
let hidden: number;
let devices: MediaDeviceInfo[];
let fakeDeps: Partial<CallWindowDeps>;

beforeAll(async () => {
  await initI18n();
});

beforeEach(() => {
  handlers = new Map();
  emits = [];
  invokes = [];
  closeHandler = null;
  hidden = 0;
  devices = [];
  rec.tones.length = 0;
  rec.dtmf.length = 0;
  localStorage.clear();
  resetSelfCorner();
  fakeDeps = {
    label: () => 'call-compact',
    listen: async (name, handler) => {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name)!.add(handler);
      return () => handlers.get(name)!.delete(handler);
    },
    emit: (name, payload) => void emits.push({ name, payload }),
    invoke: async (cmd, args) => {
      invokes.push({ cmd, args });
      return null;
    },
    onCloseRequested: async (h) => {
      closeHandler = h;
      return () => (closeHandler = null);
    },
    hideSelf: async () => void hidden++,
    startDragging: async () => {},
    isMac: false,
    hasDisplayMedia: () => true,
    enumerateDevices: async () => devices,
    now: () => 100_000,
  };
  resetCallWindowDeps(fakeDeps);
});
afterEach(() => {
  cleanup();
  resetCallWindowDeps();
});

const call = (over: Partial<CallState> = {}): CallState =>
  ({ ...IDLE_CALL_STATE, callId: 'c1', peerName: 'Ali Veli', peerInitials: 'AV', ...over }) as CallState;
const activeCall = (over: Partial<CallState> = {}) => call({ phase: 'active', connectedAt: 40_000, ...over });

async function fire(name: string, payload: unknown) {
  await act(async () => {
    for (const h of handlers.get(name) ?? []) h(payload);
  });
}

async function show(node: React.ReactNode, state: CallState | null) {
  const r = render(node);
  await waitFor(() => expect(handlers.get('call:state')?.size).toBe(1));
  if (state) await fire('call:state', state);
  return r;
}

const cmds = () => emits.filter((e) => e.name === 'call:cmd').map((e) => e.payload);
const byName = (key: string, vars?: Record<string, unknown>) =>
  screen.getByRole('button', { name: tr(key, vars) });

describe('call state in every window', () => {
  it.each([
    ['compact', <CompactCallWindow key="c" />],
    ['toast', <CallToast key="t" />],
    ['video', <VideoCallWindow key="v" host={null} useMedia={() => fakeMedia()} />],
  ])('%s asks for the state once its listener is registered', async (_n, node) => {
    await show(node, null);
    await waitFor(() =>
      expect(emits).toEqual([{ name: 'call:state-req', payload: { win: 'call-compact' } }]),
    );
  });
});

describe('tooltips in the call windows', () => {
  it.each([
    ['compact', () => <CompactCallWindow />, activeCall(), 'ctrl.end'],
    ['toast', () => <CallToast />, call({ phase: 'incoming', direction: 'in' }), 'toast.accept'],
    [
      'video',
      () => <VideoCallWindow host={null} useMedia={() => fakeMedia()} />,
      activeCall({ kind: 'video' }),
      'ctrl.end',
    ],
  ])('the %s window shows the page tip on hover and drops it on a click', async (_n, node, state, key) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await show(node(), state);
      const button = byName(key);
      const tip = () => screen.queryByRole('tooltip')?.textContent ?? null;
      fireEvent.pointerOver(button);
      await act(() => vi.advanceTimersByTimeAsync(SHOW_DELAY_MS));
      expect(tip()).toBe(tr(key));
      expect(button.hasAttribute('title')).toBe(false);
      fireEvent.pointerDown(button);
      fireEvent.click(button);
      expect(tip()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('compact window', () => {
  it.each([
    ['idle', call(), null],
    ['ended', call({ phase: 'ended' }), null],
    ['incoming', call({ phase: 'incoming', direction: 'in' }), () => '00:00'],
    ['outgoing', call({ phase: 'outgoing' }), () => tr('video.calling')],
    [
      'outgoing telephone, ringing',
      call({ phase: 'outgoing', pstn: true, remoteRinging: true }),
      () => tr('pstn.call.ringing'),
    ],
    ['connecting', call({ phase: 'connecting' }), () => tr('status.connecting')],
    ['active', activeCall(), () => '01:00'],
    ['active telephone, held', activeCall({ pstn: true, held: true }), () => tr('pstn.call.onHold')],
  ])('%s shows its status line', async (_n, state, line) => {
    await show(<CompactCallWindow />, state);
    if (line === null) expect(screen.queryByTestId('status-line')).toBeNull();
    else expect(screen.getByTestId('status-line').textContent).toBe(line());
  });

  it('rings back only while the peer rings', async () => {
    await show(<CompactCallWindow />, call({ phase: 'outgoing', remoteRinging: true }));
    expect(rec.tones.at(-1)).toBe('ringback');
    await fire('call:state', activeCall());
    expect(rec.tones.at(-1)).toBeNull();
  });

  it('a close request hides the call windows', async () => {
    await show(<CompactCallWindow />, activeCall());
    act(() => closeHandler!());
    expect(cmds()).toEqual([{ cmd: 'hide' }]);
  });

  describe('keypad', () => {
    const openKeypad = async (over: Partial<CallState> = {}) => {
      await show(<CompactCallWindow />, activeCall({ pstn: true, ...over }));
      fireEvent.click(byName('pstn.ctrl.keypad'));
    };

    it('a press while held sends nothing and plays no tone', async () => {
      await openKeypad();
      await fire('call:state', activeCall({ pstn: true, held: true }));
      fireEvent.click(screen.getByRole('button', { name: '5' }));
      expect(rec.dtmf).toEqual([]);
      expect(cmds()).toEqual([]);
    });

    it('plays, sends and shows the last 24 characters', async () => {
      await openKeypad();
      const keys = '123456789*0#123456789*0#98';
      for (const k of keys) fireEvent.click(screen.getByRole('button', { name: k }));
      expect(rec.dtmf.join('')).toBe(keys);
      expect(cmds()).toHaveLength(keys.length);
      expect(cmds()[0]).toEqual({ cmd: 'dtmf', digit: '1' });
      expect(screen.getByTestId('keypad-display').textContent).toBe(keys.slice(-24));
    });

    it('returns to the main view when the call changes', async () => {
      await openKeypad();
      await fire('call:state', activeCall({ pstn: true, callId: 'c2' }));
      expect(screen.queryByTestId('keypad-display')).toBeNull();
    });
  });

  describe('transfer panel', () => {
    const openTransfer = async () => {
      await show(<CompactCallWindow />, activeCall({ pstn: true }));
      fireEvent.click(byName('pstn.ctrl.transfer'));
      await waitFor(() => expect(emits.some((e) => e.name === 'call:transfer-targets-req')).toBe(true));
    };

    it('an all-blocked list shows the empty notice', async () => {
      await openTransfer();
      await fire('call:transfer-targets', {
        items: [
          { userId: 'u1', name: 'Cem', block: 'no_flag' },
          { userId: 'u2', name: 'Deniz', block: 'old_app' },
        ],
      });
      expect(screen.getByText(tr('pstn.transfer.emptyTitle'))).toBeTruthy();
      expect(screen.queryByText('Cem')).toBeNull();
    });

    it('transfers to the chosen unblocked person; a second click clears the choice', async () => {
      await openTransfer();
      await fire('call:transfer-targets', {
        items: [
          { userId: 'u1', name: 'Cem', block: 'no_flag' },
          { userId: 'u2', name: 'İlker' },
          { userId: 'u3', name: 'Ivan' },
        ],
      });
      // "ivan" finds "Ivan" although Turkish lower-casing makes it "ıvan".
      fireEvent.change(screen.getByLabelText(tr('pstn.transfer.search')), { target: { value: 'ivan' } });
      expect(screen.getByRole('button', { name: 'Ivan' })).toBeTruthy();
      expect(screen.queryByText('İlker')).toBeNull();
      const blind = screen.getByRole('button', { name: tr('pstn.transfer.blind') }) as HTMLButtonElement;
      expect(blind.disabled).toBe(true);
      // The search folds with the Turkish rules.
      fireEvent.change(screen.getByLabelText(tr('pstn.transfer.search')), { target: { value: 'iL' } });
      expect(screen.queryByText(/Cem/)).toBeNull();
      expect(screen.queryByText('Ivan')).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'İlker' }));
      fireEvent.click(blind);
      expect(cmds()).toEqual([{ cmd: 'transfer-blind', targetUserId: 'u2' }]);
      fireEvent.click(screen.getByRole('button', { name: 'İlker' }));
      expect(blind.disabled).toBe(true);
    });
  });

  describe('screen button', () => {
    it.each(['incoming', 'outgoing', 'connecting'] as const)('is hidden while %s', async (phase) => {
      await show(<CompactCallWindow />, call({ phase }));
      expect(screen.queryByTestId('share-button')).toBeNull();
    });

    it('shares while active, and is locked under a disabled policy', async () => {
      await show(<CompactCallWindow />, activeCall());
      await waitFor(() => screen.getByTestId('share-button'));
      fireEvent.click(screen.getByTestId('share-button'));
      expect(cmds()).toEqual([{ cmd: 'share-screen' }]);
      await fire('call:state', activeCall({ screenSharePolicy: 'disabled' }));
      const locked = screen.getByTestId('share-button');
      expect(locked.getAttribute('data-tip')).toBe(tr('screen.policyLocked'));
      fireEvent.click(locked);
      expect(cmds()).toHaveLength(1);
    });

    it('asks whether it can share only once a call is there', async () => {
      const hasDisplayMedia = vi.fn(() => true);
      resetCallWindowDeps({ ...fakeDeps, hasDisplayMedia });
      await show(<CompactCallWindow />, null);
      await act(async () => {});
      expect(hasDisplayMedia).not.toHaveBeenCalled();
      await fire('call:state', activeCall());
      await waitFor(() => screen.getByTestId('share-button'));
      expect(hasDisplayMedia).toHaveBeenCalledTimes(1);
    });

    it.each([
      ['cannot capture a display', () => false],
      ['lists nothing to capture', async () => false],
      ['cannot ask the native engine', async () => Promise.reject(new Error('no shell'))],
    ])('stays hidden where the page %s', async (_n, hasDisplayMedia) => {
      resetCallWindowDeps({ ...fakeDeps, hasDisplayMedia });
      await show(<CompactCallWindow />, activeCall());
      await act(async () => {});
      expect(screen.queryByTestId('share-button')).toBeNull();
    });
  });

  it('the device menu lists labelled devices, stores the choice and tells the engine', async () => {
    devices = [
      { kind: 'audioinput', deviceId: 'm1', label: 'Desk mic' },
      { kind: 'audioinput', deviceId: 'm2', label: 'Headset' },
      { kind: 'audiooutput', deviceId: 'o1', label: '' },
    ] as MediaDeviceInfo[];
    await show(<CompactCallWindow />, activeCall());
    fireEvent.click(byName('device.select'));
    fireEvent.click(await screen.findByText('Headset'));
    expect(localStorage.getItem('velmora.dev.micId')).toBe('m2');
    expect(emits.at(-1)).toEqual({ name: 'media:cmd', payload: { cmd: 'set-mic', deviceId: 'm2' } });
    // Speakers exist but without labels: the permission link, which opens the settings.
    fireEvent.click(screen.getByText(tr('device.noPermission')));
    expect(invokes.at(-1)).toEqual({ cmd: 'open_privacy_settings', args: { target: 'microphone' } });
  });
});

describe('toast', () => {
  const incoming = (over: Partial<CallState> = {}) =>
    call({ phase: 'incoming', direction: 'in', peerTitle: 'Muhasebe', ...over });

  it('rings for an incoming call, silently when asked, busy tone for a busy outgoing call', async () => {
    await show(<CallToast />, incoming());
    expect(rec.tones.at(-1)).toBe('ringtone');
    await fire('call:state', incoming({ silent: true }));
    expect(rec.tones.at(-1)).toBeNull();
    await fire('call:state', call({ phase: 'ended', endReason: 'busy', direction: 'out' }));
    expect(rec.tones.at(-1)).toBe('busy');
  });

  it('answers, declines and replies with texts; the custom reply sends ""', async () => {
    await show(<CallToast />, incoming({ kind: 'video' }));
    expect(screen.getByText(tr('toast.incomingVideo'))).toBeTruthy();
    fireEvent.click(byName('toast.accept'));
    fireEvent.click(byName('toast.decline'));
    fireEvent.click(byName('toast.reply'));
    fireEvent.click(screen.getByText(tr('toast.quick1')));
    fireEvent.click(screen.getByText(tr('toast.quick2')));
    fireEvent.click(screen.getByText(tr('toast.custom')));
    expect(cmds()).toEqual([
      { cmd: 'accept' },
      { cmd: 'decline' },
      { cmd: 'msg-reply', text: tr('toast.quick1') },
      { cmd: 'msg-reply', text: tr('toast.quick2') },
      { cmd: 'msg-reply', text: '' },
    ]);
  });

  it('a telephone call has no reply button', async () => {
    await show(<CallToast />, incoming({ pstn: true, toLabel: 'Destek' }));
    expect(screen.queryByRole('button', { name: tr('toast.reply') })).toBeNull();
    expect(screen.getByText(tr('pstn.call.toLabel', { etiket: 'Destek' }))).toBeTruthy();
  });

  it.each([
    [{ endReason: 'no-answer' }, () => tr('toast.noAnswer')],
    [{ endReason: 'dropped' }, () => tr('toast.dropped')],
    [{ endReason: 'failed' }, () => tr('toast.failed')],
    [{ endReason: 'transferred', transferTargetName: 'Cem' }, () => tr('pstn.transfer.done', { ad: 'Cem' })],
    [{ endReason: 'transferred' }, () => tr('pstn.call.transferred')],
    [{ endReason: 'ended', endedAt: 65_000 }, () => tr('toast.ended')],
    [{ endReason: 'ended', connectedAt: 1_000, endedAt: 66_000 }, () => `${tr('toast.ended')} · 01:05`],
    [{ endReason: 'busy', direction: 'out' }, () => `${tr('toast.busy')} · ${tr('toast.busyHint')}`],
  ] as [Partial<CallState>, () => string][])('ended %o shows its notice', async (over, text) => {
    await show(<CallToast />, call({ phase: 'ended', ...over }));
    expect(screen.getByTestId('end-notice').textContent).toBe(text());
  });

  it('a close request hides only the toast', async () => {
    await show(<CallToast />, incoming());
    act(() => closeHandler!());
    await act(async () => {});
    expect(hidden).toBe(1);
    expect(cmds()).toEqual([]);
  });
});

function fakeMedia(over: Partial<CallMedia> = {}): CallMedia {
  return {
    remote: null,
    local: null,
    mediaError: null,
    permError: null,
    remoteVideoLive: false,
    localCamLive: false,
    screenSharing: false,
    retryMedia: () => {},
    startScreenShare: async () => true,
    stopScreenShare: () => {},
    ...over,
  };
}

describe('video window', () => {
  const video = (media = fakeMedia()) => <VideoCallWindow host={null} useMedia={() => media} />;

  it('draws nothing but the media host without a live call', async () => {
    await show(
      <VideoCallWindow host={<audio data-testid="host" />} useMedia={() => fakeMedia()} />,
      call({ phase: 'ended' }),
    );
    expect(screen.getByTestId('host')).toBeTruthy();
    expect(screen.queryByTestId('self-view')).toBeNull();
  });

  it('a self view dragged near the top left snaps there and keeps the corner for the next call', async () => {
    const r = await show(video(), activeCall({ kind: 'video' }));
    const self = screen.getByTestId('self-view');
    expect(self.dataset.corner).toBe('br');
    const start = { x: parseFloat(self.style.left), y: parseFloat(self.style.top) };
    // Three pixels is a click: nothing moves.
    fireEvent.mouseDown(self, { button: 0, clientX: 500, clientY: 500 });
    fireEvent.mouseMove(window, { clientX: 502, clientY: 501 });
    fireEvent.mouseUp(window, { clientX: 502, clientY: 501 });
    expect({ x: parseFloat(self.style.left), y: parseFloat(self.style.top) }).toEqual(start);
    fireEvent.mouseDown(self, { button: 0, clientX: 500, clientY: 500 });
    fireEvent.mouseMove(window, { clientX: 500 - start.x + 40, clientY: 500 - start.y + 30 });
    fireEvent.mouseUp(window, { clientX: 500 - start.x + 40, clientY: 500 - start.y + 30 });
    expect([self.style.left, self.style.top]).toEqual(['16px', '16px']);
    r.unmount();
    await show(video(), activeCall({ kind: 'video', callId: 'c2' }));
    expect(screen.getByTestId('self-view').dataset.corner).toBe('tl');
  });

  it('a failed start from the share prompt sends share-screen-cancel', async () => {
    const media = fakeMedia({ startScreenShare: async () => false });
    await show(video(media), activeCall({ kind: 'video', screenPrompt: true }));
    fireEvent.click(screen.getByText(tr('screen.promptStart')));
    await waitFor(() => expect(cmds()).toEqual([{ cmd: 'share-screen-cancel' }]));
  });

  it('shows the peer sharing its screen only with live remote video', async () => {
    const state = activeCall({ kind: 'video', peerScreenOn: true });
    const r = await show(video(fakeMedia({ remoteVideoLive: false })), state);
    expect(screen.queryByTestId('peer-sharing')).toBeNull();
    expect(screen.getByTestId('stage-status').textContent).toBe(tr('video.waitingPeer'));
    r.unmount();
    await show(video(fakeMedia({ remoteVideoLive: true })), state);
    expect(screen.getByTestId('peer-sharing').textContent).toBe(tr('screen.peerSharing', { ad: 'Ali Veli' }));
  });

  it('while sharing, the camera button is locked and the screen button stops through the engine', async () => {
    const stop = vi.fn();
    await show(
      video(fakeMedia({ screenSharing: true, stopScreenShare: stop })),
      activeCall({ kind: 'video' }),
    );
    fireEvent.click(byName('screen.camDuringShare'));
    await waitFor(() => screen.getByTestId('share-button'));
    fireEvent.click(screen.getByTestId('share-button'));
    expect(stop).toHaveBeenCalledWith('user');
    expect(cmds()).toEqual([]);
  });

  it('the permission card retries once per 900 ms', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const retry = vi.fn();
      const media = fakeMedia({
        permError: { kind: 'camera', denied: true, noDevice: false },
        retryMedia: retry,
      });
      await show(video(media), activeCall({ kind: 'video' }));
      expect(screen.getByText(tr('perm.deniedCam'))).toBeTruthy();
      fireEvent.click(screen.getByText(tr('perm.retry')));
      const again = screen.getByText(tr('perm.retrying')) as HTMLButtonElement;
      expect(again.disabled).toBe(true);
      await act(async () => void vi.advanceTimersByTime(900));
      expect(screen.getByText(tr('perm.retry'))).toBeTruthy();
      expect(retry).toHaveBeenCalledTimes(1);
      fireEvent.click(screen.getByText(tr('perm.openSettings')));
      expect(invokes.at(-1)).toEqual({ cmd: 'open_privacy_settings', args: { target: 'camera' } });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('video window on the native engine', () => {
  const video = (media: CallMedia) => <VideoCallWindow host={null} useMedia={() => media} />;

  async function nativeStreams() {
    const { hub, native, rtc, settle } = nativeSetup();
    const local = await rtc.getUserMedia({ audio: true, video: true });
    const remote = await rtc.getUserMedia({ video: true });
    return { hub, native, rtc, settle, local, remote };
  }

  it('shows native pictures in images sized for the element, the self view mirrored', async () => {
    const { native, settle, local, remote } = await nativeStreams();
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'local-video' ? 132 : 960;
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'local-video' ? 84 : 540;
    });
    vi.stubGlobal('devicePixelRatio', 2);
    try {
      const media = fakeMedia({ local, remote, remoteVideoLive: true, localCamLive: true });
      await show(video(media), activeCall({ kind: 'video', camOn: true, peerCameraOn: true }));
      const far = screen.getByTestId('remote-video') as HTMLImageElement;
      const near = screen.getByTestId('local-video') as HTMLImageElement;
      expect([far.tagName, far.getAttribute('src'), far.crossOrigin, far.dataset.live]).toEqual([
        'IMG',
        (remote.getVideoTracks()[0] as unknown as { streamUrl: string }).streamUrl,
        'anonymous',
        'true',
      ]);
      expect(near.style.transform).toBe('scaleX(-1)');
      await settle();
      expect(native.viewSizes.get(remote.getVideoTracks()[0].id)).toEqual([1920, 1080]);
      expect(native.viewSizes.get(local.getVideoTracks()[0].id)).toEqual([264, 168]);
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it('loads no pictures while the window is hidden', async () => {
    const { remote } = await nativeStreams();
    let state: DocumentVisibilityState = 'hidden';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
    try {
      await show(
        video(fakeMedia({ remote, remoteVideoLive: true })),
        activeCall({ kind: 'video', peerCameraOn: true }),
      );
      const img = () => screen.getByTestId('remote-video');
      expect(img().getAttribute('src')).toBeNull();
      state = 'visible';
      act(() => void document.dispatchEvent(new Event('visibilitychange')));
      expect(img().getAttribute('src')).toBe(
        (remote.getVideoTracks()[0] as unknown as { streamUrl: string }).streamUrl,
      );
    } finally {
      vi.restoreAllMocks();
    }
  });

  it('asks the engine nothing while it waits for a call, then routes the stored speaker', async () => {
    const { hub, settle } = nativeSetup();
    const saved = window.__VELMORA__;
    window.__VELMORA__ = { ...saved, rtc: 'native' } as typeof saved;
    localStorage.setItem('velmora.dev.outId', 'o2');
    try {
      await show(video(fakeMedia({})), null);
      await settle();
      expect(rtcCalls(hub)).toEqual([]);
      await fire('call:state', call({ phase: 'outgoing' }));
      await settle();
      expect(rtcCalls(hub)).toEqual([['rtc_set_output_device', { deviceId: 'o2' }]]);
    } finally {
      window.__VELMORA__ = saved;
    }
  });

  it('keeps a browser stream on a video element', async () => {
    const stream = new MediaStream();
    await show(
      video(fakeMedia({ remote: stream, remoteVideoLive: true })),
      activeCall({ kind: 'video', peerCameraOn: true }),
    );
    const el = screen.getByTestId('remote-video') as HTMLVideoElement;
    expect([el.tagName, el.srcObject]).toEqual(['VIDEO', stream]);
  });

  describe('source picker', () => {
    // The share prompt's start runs the engine's display capture, which asks this window.
    async function openPicker() {
      const { hub, rtc } = await nativeStreams();
      const media = fakeMedia({
        startScreenShare: () =>
          nativeDisplayMedia(rtc, SCREEN_CAPTURE_CONSTRAINTS).then(
            () => true,
            () => false,
          ),
      });
      await show(video(media), activeCall({ kind: 'video', screenPrompt: true }));
      fireEvent.click(screen.getByText(tr('screen.promptStart')));
      await screen.findByTestId('source-picker');
      return hub;
    }
    const captured = (hub: Awaited<ReturnType<typeof openPicker>>) =>
      hub.callsOf('rtc_get_display_media').map((c) => (c.args as { source: string }).source);

    it('lists the screens by number first, then the windows by title, and shares the chosen one', async () => {
      const hub = await openPicker();
      const options = screen.getAllByRole('option');
      expect(options.map((o) => o.getAttribute('data-tip'))).toEqual([
        tr('screen.pickerScreen', { sayi: 1 }),
        tr('screen.pickerScreen', { sayi: 2 }),
        'Notes',
      ]);
      expect(options.map((o) => !!o.querySelector('img'))).toEqual([true, true, false]);
      expect(options[0].getAttribute('aria-selected')).toBe('true');
      fireEvent.click(options[2]);
      fireEvent.click(screen.getByText(tr('screen.pickerShare')));
      await waitFor(() => expect(captured(hub)).toEqual(['window:3a']));
      expect(screen.queryByTestId('source-picker')).toBeNull();
      expect(cmds()).toEqual([]);
    });

    it.each([
      ['its cancel button', () => fireEvent.click(screen.getByText(tr('screen.promptCancel')))],
      ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ])('cancelled with %s captures nothing and cancels the share', async (_n, cancel) => {
      const hub = await openPicker();
      cancel();
      await waitFor(() => expect(cmds()).toEqual([{ cmd: 'share-screen-cancel' }]));
      expect(screen.queryByTestId('source-picker')).toBeNull();
      expect(captured(hub)).toEqual([]);
    });

    it('is answered with no choice when the call ends while it is open', async () => {
      const hub = await openPicker();
      await fire('call:state', call({ phase: 'ended' }));
      await waitFor(() => expect(cmds()).toEqual([{ cmd: 'share-screen-cancel' }]));
      expect(captured(hub)).toEqual([]);
    });
  });
});
