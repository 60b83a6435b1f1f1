import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../shell', () => ({ invoke: (...a: unknown[]) => invoke(...a) }));

const { clearHostPins, HostPinError, pinLoginTarget, pinSessionHost } = await import('./pins');

beforeEach(async () => {
  invoke.mockReset();
  invoke.mockResolvedValue('ok');
  await clearHostPins();
  invoke.mockClear();
});

describe('host pins', () => {
  it('pins a session host once until the pins are cleared', async () => {
    await pinSessionHost('acme.velmora.test');
    await pinSessionHost('acme.velmora.test');
    await pinSessionHost('');
    expect(invoke.mock.calls).toEqual([['host_pin_session_set', { host: 'acme.velmora.test' }]]);
    await pinSessionHost('other.velmora.test');
    await clearHostPins();
    await pinSessionHost('other.velmora.test');
    expect(invoke.mock.calls.map((c) => c[0])).toEqual([
      'host_pin_session_set',
      'host_pin_session_set',
      'host_pin_clear',
      'host_pin_session_set',
    ]);
  });

  it('reaches the native side for every sign-in target', async () => {
    await pinLoginTarget('acme.velmora.test');
    await pinLoginTarget('acme.velmora.test');
    await pinLoginTarget('');
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(invoke).toHaveBeenCalledWith('host_pin_login_target', { host: 'acme.velmora.test' });
  });

  it.each([
    ['session', (h: string) => pinSessionHost(h)],
    ['sign-in target', (h: string) => pinLoginTarget(h)],
  ])('turns a refused %s pin into HostPinError and remembers nothing', async (_, pin) => {
    const text = 'IP-literal pinlenemez — sunucu alan adıyla tanımlanmalı';
    invoke.mockRejectedValueOnce(text);
    const err = await pin('10.0.0.1').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HostPinError);
    expect(err).toMatchObject({ name: 'HostPinError', message: text, host: '10.0.0.1' });
    invoke.mockResolvedValueOnce('10.0.0.1');
    await pin('10.0.0.1');
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it('clears without failing when the native side fails', async () => {
    invoke.mockRejectedValueOnce('boom');
    await expect(clearHostPins()).resolves.toBeUndefined();
  });
});
