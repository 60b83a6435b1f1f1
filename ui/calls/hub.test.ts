import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, translate } from '../resources/i18n';
import { onRemoteRtc, registerCallListeners } from './actions';
import { onCallEvent, onMediaLink, onMediaReport, onPstnEvent } from './flows';
import { onOwnerAck, syncCallState } from './hub';
import { trayCallLabel } from './history';
import { createCallHarness, NotConnected, type CallHarness } from '../testing/callHarness';

let h: CallHarness;

beforeAll(async () => {
  await initI18n();
});

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  h = createCallHarness();
});
afterEach(() => h.dispose());

const ali = { userId: 'u-ali', name: 'Ali Veli', title: 'Muhasebe' };

async function outgoing(kind: 'audio' | 'video' = 'audio') {
  await h.store.getState().startCall(ali, kind);
  await h.flush();
  return h.call().callId as string;
}

async function active(kind: 'audio' | 'video' = 'audio') {
  const id = await outgoing(kind);
  onCallEvent('call:accept', { callId: id, userId: 'u-ali' });
  onMediaLink({ callId: id, link: 'good' });
  return id;
}

function invite(callId: string, media = 'audio') {
  onCallEvent('call:invite', {
    callId,
    convId: 'dm-u-ali',
    media,
    fromUserId: 'u-ali',
    fromName: 'Ali Veli',
  });
}

describe('media owner watch', () => {
  it('rebroadcasts once at 700 ms and reloads call-video once at 2,100 ms without an acknowledgement', async () => {
    const id = await outgoing();
    onCallEvent('call:accept', { callId: id, userId: 'u-ali' });
    await h.flush(200);
    const before = h.states().length;
    await h.flush(499);
    expect(h.states().length).toBe(before);
    await h.flush(1);
    expect(h.states().length).toBe(before + 1);
    await h.flush(1400);
    expect(h.invokes).toEqual([{ cmd: 'webview_reload', args: { label: 'call-video' } }]);
    await h.flush(10000);
    expect(h.invokes).toHaveLength(1);
  });

  it('holds remote signals until the matching acknowledgement, in order, at most 64', async () => {
    const id = await active();
    for (let i = 0; i < 65; i++) onRemoteRtc('rtc:ice', { callId: id, candidate: `c${i}` });
    onRemoteRtc('rtc:offer', { callId: 'other', sdp: 'x' });
    onOwnerAck({ callId: 'other' });
    expect(h.windowEvents.filter((e) => e.name === 'rtc:in')).toHaveLength(0);
    onOwnerAck({ callId: id, phase: 'active' });
    const relayed = h.windowEvents
      .filter((e) => e.name === 'rtc:in')
      .map((e) => (e.payload as { candidate: string }).candidate);
    expect(relayed).toHaveLength(64);
    expect(relayed[0]).toBe('c1');
    expect(relayed[63]).toBe('c64');
    onRemoteRtc('rtc:answer', { callId: id, sdp: 'v=0' });
    expect(h.windowEvents.at(-1)).toEqual({
      name: 'rtc:in',
      payload: { kind: 'answer', callId: id, sdp: 'v=0', candidate: undefined },
    });
  });
});

describe('heartbeat', () => {
  it('keeps the call when a server signal comes between two dead answers', async () => {
    h.answer('call:hb', { ok: false, code: 'CALL_NOT_FOUND' });
    const id = await active();
    onRemoteRtc('rtc:ice', { callId: id, candidate: 'c' });
    await h.flush(20000);
    expect(h.call().phase).toBe('active');
    await h.flush(20000);
    expect(h.call().phase).toBe('ended');
    expect(h.call().endReason).toBe('ended');
    await h.flush(900);
    expect(h.sent('call:report')[0].endedBy).toBe('server');
  });

  it('counts RATE_LIMITED as alive', async () => {
    h.answer('call:hb', { ok: false, code: 'RATE_LIMITED' });
    await active();
    await h.flush(60000);
    expect(h.call().phase).toBe('active');
  });
});

describe('invitations during a call', () => {
  it.each([
    [29000, 'busy-declined', 'outgoing'],
    [31000, 'rings', 'incoming'],
  ])('an outgoing call that heard the server %i ms ago: the new call is %s', async (age, _what, phase) => {
    await outgoing();
    await h.flush(age);
    invite('call-new');
    expect(h.call().phase).toBe(phase);
    if (phase === 'outgoing')
      expect(h.sent('call:decline')).toEqual([{ callId: 'call-new', deviceId: 'dev-1', reason: 'auto' }]);
    else expect(h.call().callId).toBe('call-new');
  });
});

describe('call report', () => {
  it('is sent once, 900 ms after the end, even when the call is ended twice', async () => {
    const id = await active();
    h.store.getState().callCmd('end');
    onCallEvent('call:end', { callId: id });
    await h.flush(899);
    expect(h.sent('call:report')).toHaveLength(0);
    await h.flush(1);
    const reports = h.sent('call:report');
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatchObject({
      callId: id,
      role: 'caller',
      appVersion: '1.5.0+macos',
      endedReason: 'ended',
      endedBy: 'local',
      deviceId: 'dev-1',
    });
    await h.flush(5000);
    expect(h.sent('call:report')).toHaveLength(1);
  });

  it('keeps the ended call’s report and late media sections when an invitation arrives 300 ms after the end', async () => {
    const id = await active();
    h.store.getState().callCmd('end');
    await h.flush(300);
    invite('call-in');
    expect(h.call().phase).toBe('incoming');
    onMediaReport({ callId: id, quality: { rttMs: 40 } });
    await h.flush(600);
    const reports = h.sent('call:report');
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatchObject({ callId: id, quality: { rttMs: 40 } });
    // The new call's draft survived too and reports under its own id.
    h.store.getState().callCmd('decline');
    expect(h.sent('call:report')).toHaveLength(1);
  });

  it('sends the reports of two calls ended within 900 ms', async () => {
    const first = await active();
    h.store.getState().callCmd('end');
    await h.flush(100);
    invite('call-2');
    h.store.getState().callCmd('accept');
    await h.flush();
    onMediaLink({ callId: 'call-2', link: 'good' });
    onCallEvent('call:end', { callId: 'call-2' });
    await h.flush(1000);
    expect(h.sent('call:report').map((r) => r.callId)).toEqual([first, 'call-2']);
  });
});

describe('telephone handover', () => {
  const handover = { callId: 'p-1', fromNumber: '+902120000000', fromDisplay: '', fromUserId: 'u-ali' };

  it('changes nothing while idle or in a call with someone else', async () => {
    onPstnEvent('call:pstn_handover', handover);
    expect(h.call().phase).toBe('idle');
    await active();
    const before = h.call();
    onPstnEvent('call:pstn_handover', { ...handover, fromUserId: 'u-cem' });
    expect(h.call()).toBe(before);
  });

  it('turns an active call with the named colleague into a connecting telephone call keeping ice and hidden', async () => {
    await active();
    h.store.getState().callCmd('hide');
    onPstnEvent('call:pstn_handover', handover);
    expect(h.call()).toMatchObject({
      phase: 'connecting',
      callId: 'p-1',
      pstn: true,
      peerNumber: '+902120000000',
      peerName: '+90 212 000 00 00',
      hidden: true,
      ice: h.ice,
      transferFromName: 'Ali Veli',
    });
  });
});

describe('without RTCPeerConnection', () => {
  it('a start sends nothing and says why; accepting declines at once', async () => {
    h.setWebrtc(false);
    await h.store.getState().startCall(ali, 'audio');
    expect(h.sent('call:invite')).toHaveLength(0);
    expect(h.toasts).toEqual([translate('calls:platform.noWebrtc')]);
    expect(h.toasts[0]).toContain('WebRTC');
    invite('call-in');
    h.store.getState().callCmd('accept');
    expect(h.sent('call:decline')).toEqual([{ callId: 'call-in', deviceId: 'dev-1', reason: 'auto' }]);
    expect(h.sent('call:accept')).toHaveLength(0);
    expect(h.call().phase).toBe('idle');
    expect(h.windowOps).toContain('show:main');
  });
});

describe('ends and history', () => {
  it('two ends within a second refresh the history once, 1,200 ms after the first', async () => {
    const id = await active();
    onCallEvent('call:end', { callId: id });
    await h.flush(600);
    onCallEvent('call:end', { callId: id });
    await h.flush(599);
    expect(h.history.calls).toBe(0);
    await h.flush(1);
    expect(h.history.calls).toBe(1);
    await h.flush(3000);
    expect(h.history.calls).toBe(1);
  });

  it('a refused invitation ends by its code', async () => {
    h.answer('call:invite', { ok: false, code: 'CALLEE_OFFLINE' });
    await outgoing();
    expect(h.call()).toMatchObject({ phase: 'ended', endReason: 'no-answer' });
  });

  it('an invitation not sent for lack of connection ends as dropped', async () => {
    h.answer('call:invite', new NotConnected());
    await outgoing();
    expect(h.call()).toMatchObject({ phase: 'ended', endReason: 'dropped' });
    await h.flush(1800);
    expect(h.call().phase).toBe('idle');
  });
});

describe('reconciliation', () => {
  it('aligns an audio call to a video upgrade confirmed during an outage and reveals call-video', async () => {
    const id = await active();
    h.answer('call:sync', {
      ok: true,
      data: { active: true, call: { callId: id, media: 'video', upgradePendingFrom: null } },
    });
    await syncCallState();
    await h.flush(100);
    expect(h.call().kind).toBe('video');
    expect(h.windowOps).toContain('hide:call-compact');
    expect(h.windowOps).toContain('show:call-video');
  });

  it('clears the call when the server has none', async () => {
    await active();
    h.answer('call:sync', { ok: true, data: { active: false } });
    await syncCallState();
    expect(h.call()).toMatchObject({ phase: 'ended', endReason: 'ended' });
  });
});

describe('tray label', () => {
  it('shows the return label with the elapsed time when the windows are hidden', async () => {
    await active();
    h.store.getState().callCmd('hide');
    const label = trayCallLabel(h.call() as never, (h.call().connectedAt as number) + 75000);
    expect(label).toMatch(/ · 01:15$/);
  });
});

describe('window commands through the listeners', () => {
  it('relays call:cmd to the store and answers transfer-target requests', async () => {
    registerCallListeners(() => {});
    await active();
    h.listener('call:cmd')!({ cmd: 'mute' });
    expect(h.call().muted).toBe(true);
    expect(h.sent('call:media').at(-1)).toMatchObject({ muted: true });
    h.listener('call:transfer-targets-req')!({});
    const answer = h.windowEvents.find((e) => e.name === 'call:transfer-targets')!.payload as {
      items: { userId: string }[];
    };
    expect(answer.items.map((i) => i.userId)).toEqual(['u-ali', 'u-cem']);
  });
});
