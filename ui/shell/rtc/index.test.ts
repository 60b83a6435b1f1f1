import { afterEach, describe, expect, it, vi } from 'vitest';
import { nativeError } from './channel';
import { callEngineKind } from '.';
import type { NativeBridge } from '../transport';

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__VELMORA__;
});

const bridge = (rtc?: string): NativeBridge => ({
  label: 'call-video',
  onEvent: null,
  _deliver() {},
  _drain: () => [],
  rtc,
});

describe('callEngineKind', () => {
  it.each([
    ['the browser has WebRTC', function RTCPeerConnection() {}, bridge('native'), 'browser'],
    ['the shell brings the native engine', undefined, bridge('native'), 'native'],
    ['a shell without it', undefined, bridge(), null],
    ['an unknown engine name', undefined, bridge('gstreamer'), null],
    ['no shell at all', undefined, undefined, null],
    ['a peer connection that is not a constructor', {}, bridge('native'), 'native'],
  ])('%s', (_name, pc, b, kind) => {
    vi.stubGlobal('RTCPeerConnection', pc);
    if (b) window.__VELMORA__ = b;
    expect(callEngineKind()).toBe(kind);
  });
});

describe('native errors', () => {
  it.each([
    [
      'a DOMException name',
      '{"name":"InvalidStateError","message":"closed"}',
      { name: 'InvalidStateError', message: 'closed' },
    ],
    [
      'an OverconstrainedError',
      '{"name":"OverconstrainedError","message":"no such camera","constraint":"deviceId"}',
      { name: 'OverconstrainedError', message: 'no such camera', constraint: 'deviceId' },
    ],
    ['a TypeError', '{"name":"TypeError","message":"bad kind"}', { name: 'TypeError', message: 'bad kind' }],
    [
      'text that is not JSON',
      'Command rtc_pc_create not found',
      { name: 'Error', message: 'Command rtc_pc_create not found' },
    ],
    ['JSON without a name', '{"message":"x"}', { name: 'Error', message: '{"message":"x"}' }],
  ])('%s', (_name, text, fields) => {
    const e = nativeError(text);
    expect(e).toMatchObject(fields);
    expect(e).toBeInstanceOf(
      fields.name === 'TypeError' ? TypeError : fields.name === 'Error' ? Error : DOMException,
    );
  });
});
