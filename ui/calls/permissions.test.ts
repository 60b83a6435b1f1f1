import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, translate } from '../resources/i18n';
import { configureCallEnv } from './env';
import { onCallEvent, onMediaError } from './flows';
import { ensureMicPermission, showMicMissing } from './permissions';
import { createCallHarness, type CallHarness } from '../testing/callHarness';

let h: CallHarness;
let states: Record<string, string>;
let requests: Record<string, boolean>;
let invoked: { cmd: string; args?: Record<string, unknown> }[];
let logs: string[];

beforeAll(async () => {
  await initI18n();
});

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  h = createCallHarness();
  states = { microphone: 'granted', camera: 'granted' };
  requests = { microphone: true, camera: true };
  invoked = [];
  logs = [];
  configureCallEnv({
    preflight: ensureMicPermission,
    log: (line) => void logs.push(line),
    invoke: async (cmd, args) => {
      invoked.push({ cmd, args });
      const target = String(args?.target);
      if (cmd === 'media_authorization_status') return states[target];
      if (cmd === 'request_media_access') return requests[target];
      return null;
    },
  });
});
afterEach(() => h.dispose());

const ali = { userId: 'u-ali', name: 'Ali Veli' };
const confirm = () => h.store.getState().confirm;
const asked = () => invoked.map((i) => `${i.cmd}:${String(i.args?.target)}`);

describe('call preflight', () => {
  it.each([
    ['denied', true, false],
    ['restricted', true, false],
    ['notDetermined', false, false],
    ['notDetermined', true, true],
    ['granted', false, true],
    ['unknown', false, true],
  ])('microphone %s (prompt answers %s) lets the call start: %s', async (mic, answer, starts) => {
    states.microphone = mic;
    requests.microphone = answer;
    await h.store.getState().startCall(ali, 'audio');
    await h.flush();
    expect(h.call().phase).toBe(starts ? 'outgoing' : 'idle');
    expect(h.sent('call:invite')).toHaveLength(starts ? 1 : 0);
    expect(confirm()?.title ?? null).toBe(starts ? null : translate('calls:permBlock.micTitle'));
  });

  it('the blocked dialog opens the microphone settings when confirmed', async () => {
    states.microphone = 'denied';
    await h.store.getState().startCall(ali, 'video');
    const c = confirm()!;
    expect(c.actionLabel).toBe(translate('calls:perm.openSettings'));
    expect(c.body).toBe(translate('calls:permBlock.micBody'));
    await c.onConfirm();
    expect(invoked.at(-1)).toEqual({ cmd: 'open_privacy_settings', args: { target: 'microphone' } });
  });

  it('asks an undecided camera for a video call and goes on whatever it answers', async () => {
    states.camera = 'notDetermined';
    requests.camera = false;
    expect(await ensureMicPermission('video')).toBe(true);
    expect(asked()).toEqual([
      'media_authorization_status:microphone',
      'media_authorization_status:camera',
      'request_media_access:camera',
    ]);
    invoked = [];
    expect(await ensureMicPermission('audio')).toBe(true);
    expect(asked()).toEqual(['media_authorization_status:microphone']);
  });

  it('a failing bridge logs and lets the call proceed', async () => {
    configureCallEnv({
      invoke: async () => {
        throw new Error('bridge down');
      },
    });
    await h.store.getState().startCall(ali, 'audio');
    await h.flush();
    expect(logs).toContain('[arama] izin-preflight atlandı (köprü arızası):');
    expect(h.call().phase).toBe('outgoing');
  });

  it('the missing-microphone dialog only explains', async () => {
    showMicMissing();
    const c = confirm()!;
    expect([c.title, c.actionLabel]).toEqual([
      translate('calls:permBlock.micMissingTitle'),
      translate('common:gotIt'),
    ]);
    await c.onConfirm();
    expect(invoked).toEqual([]);
  });

  it.each([
    [{ denied: true }, 'calls:permBlock.micTitle'],
    [{ denied: false, noDevice: true }, 'calls:permBlock.micMissingTitle'],
  ])('a microphone failure %o in an audio call ends it with its dialog', async (report, title) => {
    await h.store.getState().startCall(ali, 'audio');
    await h.flush();
    const callId = h.call().callId as string;
    onCallEvent('call:accept', { callId, userId: 'u-ali' });
    onMediaError({ callId, kind: 'mic', errName: 'NotFoundError', ...report });
    expect(h.call().phase).toBe('ended');
    expect(confirm()?.title).toBe(translate(title));
  });
});
