import { beforeEach, describe, expect, it, vi } from 'vitest';

// The version and its query are per page: each case starts from a fresh module.
async function freshVersion() {
  vi.resetModules();
  return import('./version');
}

describe('application version', () => {
  beforeEach(() => vi.resetModules());

  it.each([
    { answer: '  1.6.0\n', version: '1.6.0' },
    { answer: '', version: '1.5.0' },
    { answer: '   ', version: '1.5.0' },
    { answer: 'x'.repeat(33), version: '1.5.0' },
    { answer: 'y'.repeat(32), version: 'y'.repeat(32) },
    { answer: 160, version: '1.5.0' },
    { answer: null, version: '1.5.0' },
  ])('answer $answer gives $version', async ({ answer, version }) => {
    const v = await freshVersion();
    expect(v.appVersion()).toBe('1.5.0');
    await v.loadAppVersion(async () => answer);
    expect(v.appVersion()).toBe(version);
    expect(v.appVersionField()).toEqual({ appVersion: version });
  });

  it('queries once, shares the promise and never rejects', async () => {
    const v = await freshVersion();
    const loader = vi.fn(async () => {
      throw 'Command plugin:app|version not found';
    });
    const a = v.loadAppVersion(loader);
    const b = v.loadAppVersion(loader);
    expect(a).toBe(b);
    await expect(a).resolves.toBeUndefined();
    expect(loader).toHaveBeenCalledTimes(1);
    expect(v.appVersion()).toBe('1.5.0');
  });

  it('loads the version through the shell by default', async () => {
    const v = await freshVersion();
    const shell = await import('../shell');
    const hub = shell.createFakeHub({ version: ' 2.0.1 ' });
    shell.setTransport(hub.window('settings'));
    await v.loadAppVersion();
    expect(v.appVersion()).toBe('2.0.1');
    expect(hub.callsOf('plugin:app|version')).toHaveLength(1);
  });

  it('cleanVersion keeps 1 to 32 trimmed characters', async () => {
    const { cleanVersion } = await freshVersion();
    expect(cleanVersion(' a ')).toBe('a');
    expect(cleanVersion({})).toBeUndefined();
  });
});
