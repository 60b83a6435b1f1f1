import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import {
  decideUpdate,
  resetUpdateChecks,
  runUpdateCheck,
  startUpdateChecks,
  type UpdateCheckEnv,
  type UpdateFields,
  type UpdateStoreView,
} from './updates';
import * as chunk from '../app/updater';

describe('decideUpdate', () => {
  const forced = { forceUpdate: true, latestVersion: '1.7.0' };
  const off = { forceUpdate: false, latestVersion: '1.5.0' };
  const r = { version: '1.6.0' };
  const none = {
    forceWall: false,
    markReady: false,
    startForced: false,
    offerToast: false,
    newOfferedVersion: null,
    markStaged: false,
    stage: false,
  };
  it.each([
    ['nothing found', off, null, true, false, null, null, none],
    ['forced, nothing found', forced, null, true, false, null, null, { ...none, forceWall: true }],
    ['forced "true" text is not forced', { forceUpdate: 'true' }, null, false, false, null, null, none],
    [
      'forced and found',
      forced,
      r,
      false,
      false,
      null,
      null,
      { ...none, forceWall: true, markReady: true, startForced: true },
    ],
    [
      'found on Linux',
      off,
      r,
      false,
      false,
      null,
      null,
      { ...none, markReady: true, offerToast: true, newOfferedVersion: '1.6.0' },
    ],
    [
      'found on macOS',
      off,
      r,
      true,
      false,
      null,
      null,
      { ...none, markReady: true, offerToast: true, newOfferedVersion: '1.6.0', stage: true },
    ],
    [
      'found on macOS in a call',
      off,
      r,
      true,
      true,
      null,
      null,
      { ...none, markReady: true, offerToast: true, newOfferedVersion: '1.6.0' },
    ],
    [
      'already offered and staged',
      null,
      r,
      true,
      false,
      '1.6.0',
      '1.6.0',
      { ...none, markReady: true, markStaged: true },
    ],
    [
      'staged an older one',
      null,
      r,
      true,
      false,
      '1.5.5',
      '1.6.0',
      { ...none, markReady: true, stage: true },
    ],
  ])('%s', (_n, policy, found, mac, inCall, staged, offered, expected) => {
    expect(decideUpdate(policy, found, mac, inCall, staged, offered)).toEqual(expected);
  });
});

let hub: FakeHub;
let releases: (string | null)[];
let downloads: number;
let nativeBusy: boolean;
let finishDownload: (() => void) | null;
let contentLength: number | null;

beforeEach(() => {
  hub = createFakeHub();
  releases = [];
  downloads = 0;
  nativeBusy = false;
  finishDownload = null;
  contentLength = 10;
  hub.handle('plugin:updater|check', () => {
    const v = releases.length > 1 ? releases.shift() : releases[0];
    return v ? { rid: 1, version: v } : null;
  });
  // Like the native updater: one download at a time, progress only to the caller.
  hub.handle('plugin:updater|download_and_install', (args, ctx) => {
    if (nativeBusy) throw 'update already in progress';
    nativeBusy = true;
    downloads += 1;
    const { onEvent } = args as { onEvent: string };
    return new Promise<null>((resolve) => {
      finishDownload = () => {
        ctx.hub.emitTo(ctx.label, onEvent, { event: 'Started', data: { contentLength } });
        ctx.hub.emitTo(ctx.label, onEvent, { event: 'Progress', data: { chunkLength: 5 } });
        ctx.hub.emitTo(ctx.label, onEvent, { event: 'Progress', data: { chunkLength: 5 } });
        ctx.hub.emitTo(ctx.label, onEvent, { event: 'Finished' });
        nativeBusy = false;
        resolve(null);
      };
    });
  });
  hub.handle('plugin:process|restart', () => null);
  setTransport(hub.window('main'));
  chunk.resetUpdaterChunk();
  resetUpdateChecks();
});

afterEach(() => {
  vi.useRealTimers();
});

// Lets the download that is (or is about to be) running end; flush alone would wait for it.
async function finish(): Promise<void> {
  for (let i = 0; i < 200 && !finishDownload; i++) await Promise.resolve();
  const end = finishDownload;
  finishDownload = null;
  end?.();
  await hub.flush();
}

describe('runPendingUpdate', () => {
  it.each([
    ['announced size', 10, [0, 0.5, 1, 1]],
    ['no size announced', null, [undefined, undefined, undefined, 1]],
  ])('%s', async (_n, len, reports) => {
    contentLength = len;
    releases = ['1.6.0'];
    await chunk.checkForUpdate();
    const seen: (number | undefined)[] = [];
    const run = chunk.runPendingUpdate((p) => seen.push(p));
    await finish();
    await run;
    expect(seen).toEqual(reports);
    expect(hub.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('without a release fails at once', async () => {
    await chunk.checkForUpdate();
    await expect(chunk.runPendingUpdate(() => {})).rejects.toThrow(chunk.NOTHING_TO_INSTALL);
    expect(downloads).toBe(0);
  });

  it('waits for a staging under way and restarts into it without a second download', async () => {
    releases = ['1.6.0'];
    await chunk.checkForUpdate();
    const staged = chunk.stagePendingUpdate();
    expect(chunk.stagePendingUpdate()).toBe(staged);
    const seen: (number | undefined)[] = [];
    const run = chunk.runPendingUpdate((p) => seen.push(p));
    await finish();
    await run;
    expect(await staged).toBe(true);
    expect(downloads).toBe(1);
    expect(seen).toEqual([1]);
    expect(hub.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('a second install in the page joins the first', async () => {
    releases = ['1.6.0'];
    await chunk.checkForUpdate();
    const a = chunk.runPendingUpdate(() => {});
    const b = chunk.runPendingUpdate(() => {});
    await finish();
    await Promise.all([a, b]);
    expect(downloads).toBe(1);
  });
});

describe('runUpdateCheck', () => {
  let store: UpdateFields & UpdateStoreView;
  let installs: Promise<void>[];
  const set = (patch: Partial<UpdateFields>) => Object.assign(store, patch);
  const get = () => store;
  const env = (over: Partial<UpdateCheckEnv> = {}): UpdateCheckEnv => ({
    loadChunk: async () => chunk,
    versionCheck: async () => ({ forceUpdate: false, latestVersion: '1.5.0' }),
    stampDeviceVersion: async () => {},
    isMac: false,
    ...over,
  });

  beforeEach(() => {
    installs = [];
    store = {
      authed: true,
      call: { phase: 'idle' },
      update: null,
      updateInfo: null,
      updateReady: false,
      updateStaged: false,
      // The store action as the store builds it: forced wall, then the chunk's install.
      startUpdate: () => {
        store.update = 'forced';
        installs.push(chunk.runPendingUpdate(() => {}));
      },
    };
  });

  it('raises the banner once per version; dismissed it stays away until a newer one', async () => {
    releases = ['1.6.0', '1.6.0', '1.6.1'];
    await runUpdateCheck('h', set, get, env());
    expect([store.update, store.updateReady, store.updateInfo]).toEqual([
      'optional',
      true,
      { latestVersion: '1.6.0' },
    ]);
    store.update = null;
    await runUpdateCheck('h', set, get, env());
    expect(store.update).toBeNull();
    await runUpdateCheck('h', set, get, env());
    expect([store.update, store.updateInfo]).toEqual(['optional', { latestVersion: '1.6.1' }]);
    expect(downloads).toBe(0);
  });

  it('forced with a release: the wall, the release version, and one download across a tick', async () => {
    vi.useFakeTimers();
    releases = ['1.6.0'];
    const e = env({ versionCheck: async () => ({ forceUpdate: true, latestVersion: '1.7.0' }) });
    startUpdateChecks('h', set, get, e);
    await vi.advanceTimersByTimeAsync(0);
    expect([store.update, store.updateReady, store.updateInfo]).toEqual([
      'forced',
      true,
      { latestVersion: '1.6.0' },
    ]);
    await vi.advanceTimersByTimeAsync(1_800_000);
    // The settings window's About page has its own chunk copy; the shell refuses its download.
    vi.resetModules();
    const settingsShell = await import('../shell');
    settingsShell.setTransport(hub.window('settings'));
    const settingsChunk = await import('../app/updater');
    expect(await settingsChunk.checkForUpdate()).toEqual({ version: '1.6.0' });
    await expect(settingsChunk.runPendingUpdate(() => {})).rejects.toBe('update already in progress');
    await finish();
    await Promise.all(installs);
    expect(installs.length).toBeGreaterThanOrEqual(1);
    expect(downloads).toBe(1);
  });

  it('forced without a release shows the policy version and installs nothing', async () => {
    const e = env({ versionCheck: async () => ({ forceUpdate: true, latestVersion: '1.7.0' }) });
    await runUpdateCheck('h', set, get, e);
    expect([store.update, store.updateReady, store.updateInfo]).toEqual([
      'forced',
      false,
      { latestVersion: '1.7.0' },
    ]);
    expect(installs).toEqual([]);
  });

  it('a chunk that fails to load still lets a forced policy raise the wall', async () => {
    const e = env({
      loadChunk: () => Promise.reject(new Error('chunk load failed')),
      versionCheck: async () => ({ forceUpdate: true, latestVersion: '1.7.0' }),
    });
    await runUpdateCheck('h', set, get, e);
    expect([store.update, store.updateInfo]).toEqual(['forced', { latestVersion: '1.7.0' }]);
  });

  it('stages on macOS only outside a call, then marks it staged without a second download', async () => {
    releases = ['1.6.0'];
    store.call = { phase: 'active' };
    await runUpdateCheck('h', set, get, env({ isMac: true }));
    expect([downloads, store.updateStaged]).toEqual([0, false]);
    store.call = { phase: 'idle' };
    const check = runUpdateCheck('h', set, get, env({ isMac: true }));
    await finish();
    await check;
    expect([downloads, store.updateStaged]).toEqual([1, true]);
    store.updateStaged = false;
    await runUpdateCheck('h', set, get, env({ isMac: true }));
    expect([downloads, store.updateStaged]).toEqual([1, true]);
  });

  it('signed out: no check and no daily stamp', async () => {
    vi.useFakeTimers();
    store.authed = false;
    const stamp = vi.fn(async () => {});
    const versionCheck = vi.fn(async () => ({}));
    startUpdateChecks('h', set, get, env({ stampDeviceVersion: stamp, versionCheck }));
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(versionCheck).not.toHaveBeenCalled();
    expect(stamp).not.toHaveBeenCalled();
  });
});
