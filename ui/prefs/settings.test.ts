// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../shell', () => ({ invoke: (...a: unknown[]) => invoke(...a) }));

import {
  DEFAULT_SETTINGS,
  applyServerSettings,
  deviceLevelSettings,
  hasServerSuppressField,
  loadSettings,
  mirrorSnapshot,
  reconcileSettingsFromMirror,
  saveSettings,
  setMirroredKey,
  toServerSettings,
  wipeLocalStorage,
  workspaceMemory,
  type ClientSettings,
} from './settings';

type Local = Record<string, string>;

function seed(local: Local) {
  localStorage.clear();
  for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
}

function storage(): Local {
  const out: Local = {};
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i)!;
    out[k] = localStorage.getItem(k)!;
  }
  return out;
}

// The mirror texts handed to settings_set, parsed.
function pushes(): unknown[] {
  return invoke.mock.calls
    .filter(([cmd]) => cmd === 'settings_set')
    .map(([, args]) => JSON.parse((args as { value: string }).value));
}

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

describe('loadSettings', () => {
  it.each([
    ['nothing stored', null, DEFAULT_SETTINGS],
    ['unparseable text', '{oops', DEFAULT_SETTINGS],
    ['a JSON array', '[1]', DEFAULT_SETTINGS],
    ['object without idleMinutes', '{"sound":false}', { ...DEFAULT_SETTINGS, sound: false }],
    ['unknown language', '{"language":"de"}', DEFAULT_SETTINGS],
    ['non-text language', '{"language":7}', DEFAULT_SETTINGS],
    ['known language', '{"language":"ru"}', { ...DEFAULT_SETTINGS, language: 'ru' }],
    ['unknown member is kept', '{"future":1}', { ...DEFAULT_SETTINGS, future: 1 }],
  ])('%s', (_name, raw, expected) => {
    if (raw !== null) localStorage.setItem('velmora.settings', raw);
    const s = loadSettings();
    expect(s).toEqual(expected);
    expect(Object.keys(s).slice(0, 13)).toEqual(Object.keys(DEFAULT_SETTINGS));
  });

  it('returns a fresh object each time', () => {
    const a = loadSettings();
    a.sound = false;
    expect(loadSettings().sound).toBe(true);
    expect(DEFAULT_SETTINGS.sound).toBe(true);
  });
});

describe('writes push the full mirror', () => {
  it('saveSettings, setMirroredKey and workspaceMemory each send the snapshot', () => {
    localStorage.setItem('velmora.deviceId', 'dev-1');
    saveSettings({ ...DEFAULT_SETTINGS, themeMode: 'dark' });
    workspaceMemory.setLastWorkspace('acme.velmora.test');
    setMirroredKey('velmora.autostartMigrated', '1');

    const settings = { ...DEFAULT_SETTINGS, themeMode: 'dark' };
    expect(pushes()).toEqual([
      { settings, flags: { 'velmora.deviceId': 'dev-1' } },
      { settings, flags: { 'velmora.deviceId': 'dev-1', 'velmora.lastWorkspace': 'acme.velmora.test' } },
      {
        settings,
        flags: {
          'velmora.autostartMigrated': '1',
          'velmora.deviceId': 'dev-1',
          'velmora.lastWorkspace': 'acme.velmora.test',
        },
      },
    ]);
    expect(workspaceMemory.lastWorkspace()).toBe('acme.velmora.test');
  });

  it('snapshot of empty storage is {} and unparseable settings are left out', () => {
    expect(JSON.stringify(mirrorSnapshot())).toBe('{}');
    localStorage.setItem('velmora.settings', 'nope');
    localStorage.setItem('velmora.other', 'x');
    expect(mirrorSnapshot()).toEqual({});
  });

  it('a failing settings_set is swallowed', async () => {
    invoke.mockRejectedValue('disk full');
    expect(() => saveSettings(loadSettings())).not.toThrow();
    await Promise.resolve();
    invoke.mockImplementation(() => {
      throw new Error('no bridge');
    });
    expect(() => setMirroredKey('velmora.deviceId', 'd')).not.toThrow();
    expect(localStorage.getItem('velmora.deviceId')).toBe('d');
  });
});

describe('reconcileSettingsFromMirror', () => {
  const S = '{"themeMode":"dark","sound":false}';
  const L = '{"themeMode":"light"}';
  // file: the answer of settings_get (undefined: the command fails); local: storage before;
  // after: storage after; push: the mirror sent with settings_set, or null for none.
  const cases: {
    name: string;
    file: string | null | undefined;
    local: Local;
    after: Local;
    push: unknown;
  }[] = [
    { name: 'first start changes nothing', file: null, local: {}, after: {}, push: null },
    {
      name: 'file restores settings into empty storage',
      file: `{"settings":${S}}`,
      local: {},
      after: { 'velmora.settings': S },
      push: null,
    },
    {
      name: 'file wins over local settings and flags',
      file: `{"settings":${S},"flags":{"velmora.deviceId":"f"}}`,
      local: { 'velmora.settings': L, 'velmora.deviceId': 'l' },
      after: { 'velmora.settings': S, 'velmora.deviceId': 'f' },
      push: null,
    },
    {
      name: 'a flag missing from the file but present locally pushes the merged mirror',
      file: `{"settings":${S},"flags":{"velmora.deviceId":"f"}}`,
      local: { 'velmora.lastWorkspace': 'acme.velmora.test' },
      after: { 'velmora.settings': S, 'velmora.deviceId': 'f', 'velmora.lastWorkspace': 'acme.velmora.test' },
      push: {
        settings: JSON.parse(S),
        flags: { 'velmora.deviceId': 'f', 'velmora.lastWorkspace': 'acme.velmora.test' },
      },
    },
    {
      name: 'no file: local settings and flags fill the mirror',
      file: null,
      local: { 'velmora.settings': L, 'velmora.autostartMigrated': '1' },
      after: { 'velmora.settings': L, 'velmora.autostartMigrated': '1' },
      push: { settings: JSON.parse(L), flags: { 'velmora.autostartMigrated': '1' } },
    },
    {
      name: 'unparseable file counts as empty',
      file: '{"settings":',
      local: { 'velmora.settings': L },
      after: { 'velmora.settings': L },
      push: { settings: JSON.parse(L) },
    },
    {
      name: 'a file that is not an object counts as empty',
      file: '[1,2]',
      local: { 'velmora.deviceId': 'l' },
      after: { 'velmora.deviceId': 'l' },
      push: { flags: { 'velmora.deviceId': 'l' } },
    },
    {
      name: 'null members count as absent and unknown members are carried',
      file: '{"settings":null,"flags":{"velmora.deviceId":null,"x.other":"keep"},"extra":7}',
      local: { 'velmora.settings': L, 'velmora.deviceId': 'l' },
      after: { 'velmora.settings': L, 'velmora.deviceId': 'l' },
      push: { settings: JSON.parse(L), flags: { 'x.other': 'keep', 'velmora.deviceId': 'l' }, extra: 7 },
    },
    {
      name: 'unparseable local settings are not pushed',
      file: null,
      local: { 'velmora.settings': '{bad' },
      after: { 'velmora.settings': '{bad' },
      push: null,
    },
    {
      name: 'settings_get failing leaves everything alone',
      file: undefined,
      local: { 'velmora.settings': L, 'velmora.deviceId': 'l' },
      after: { 'velmora.settings': L, 'velmora.deviceId': 'l' },
      push: null,
    },
  ];

  it.each(cases)('$name', async ({ file, local, after, push }) => {
    seed(local);
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'settings_get') {
        if (file === undefined) throw 'io error';
        return file;
      }
      return null;
    });
    await reconcileSettingsFromMirror();
    expect(storage()).toEqual(after);
    const sent = pushes();
    expect(sent).toEqual(push === null ? [] : [push]);
  });

  it('pushes settings before flags even when the file listed flags first', async () => {
    seed({ 'velmora.settings': L });
    invoke.mockImplementation(async (cmd: string) =>
      cmd === 'settings_get' ? '{"flags":{"velmora.deviceId":"f"}}' : null,
    );
    await reconcileSettingsFromMirror();
    const text = invoke.mock.calls.find(([c]) => c === 'settings_set')![1].value as string;
    expect(text).toBe(`{"settings":${L},"flags":{"velmora.deviceId":"f"}}`);
  });

  it('a failing push is ignored', async () => {
    seed({ 'velmora.deviceId': 'l' });
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'settings_get') return null;
      throw 'write failed';
    });
    await expect(reconcileSettingsFromMirror()).resolves.toBeUndefined();
  });
});

describe('server mapping', () => {
  it('toServerSettings of the defaults, with and without the suppress field', () => {
    expect(JSON.stringify(toServerSettings(DEFAULT_SETTINGS))).toBe(
      '{"readReceipts":true,"showOnline":true,"notifSound":true,"showMessagePreview":true}',
    );
    expect(toServerSettings({ ...DEFAULT_SETTINGS, sound: false }, true)).toEqual({
      readReceipts: true,
      showOnline: true,
      notifSound: false,
      showMessagePreview: true,
      suppressMobilePushWhenActive: false,
    });
  });

  it('applyServerSettings takes the account fields and keeps the rest', () => {
    const local: ClientSettings = {
      ...DEFAULT_SETTINGS,
      themeMode: 'dark',
      suppressMobilePushWhenActive: true,
    };
    const server = { readReceipts: false, showOnline: false, notifSound: false, showMessagePreview: false };
    expect(applyServerSettings(local, server)).toEqual({
      ...local,
      readReceipts: false,
      showOnline: false,
      sound: false,
      showMessagePreview: false,
    });
    expect(
      applyServerSettings(local, { ...server, suppressMobilePushWhenActive: null })
        .suppressMobilePushWhenActive,
    ).toBe(true);
    expect(
      applyServerSettings(local, { ...server, suppressMobilePushWhenActive: false })
        .suppressMobilePushWhenActive,
    ).toBe(false);
    expect(local.readReceipts).toBe(true);
  });

  it.each([
    [{ suppressMobilePushWhenActive: null }, true],
    [{ suppressMobilePushWhenActive: false }, true],
    [{ readReceipts: true }, false],
    [null, false],
    ['suppressMobilePushWhenActive', false],
  ])('hasServerSuppressField(%j) is %s', (server, expected) => {
    expect(hasServerSuppressField(server)).toBe(expected);
  });
});

describe('wipeLocalStorage', () => {
  it('keeps non-empty flags and device settings, resets the account settings', () => {
    const mine: ClientSettings = {
      themeMode: 'dark',
      launchAtStartup: false,
      minimizeToTray: false,
      sound: false,
      idleMinutes: 15,
      readReceipts: false,
      showOnline: false,
      showMessagePreview: false,
      msgFontSize: 'Büyük',
      language: 'fr',
      convertEmoticons: false,
      maskNotifsWhileSharing: false,
      suppressMobilePushWhenActive: true,
    };
    seed({
      'velmora.settings': JSON.stringify(mine),
      'velmora.deviceId': 'dev-1',
      'velmora.lastWorkspace': '',
      'velmora.autostartMigrated': '1',
      'velmora.snoozeUntil': '123',
      'velmora.session.cache': 'x',
    });
    wipeLocalStorage();

    const expected = {
      ...mine,
      sound: true,
      readReceipts: true,
      showOnline: true,
      showMessagePreview: true,
      suppressMobilePushWhenActive: false,
    };
    expect(deviceLevelSettings(mine)).toEqual(expected);
    expect(storage()).toEqual({
      'velmora.settings': JSON.stringify(expected),
      'velmora.deviceId': 'dev-1',
      'velmora.autostartMigrated': '1',
    });
    expect(pushes()).toEqual([
      { settings: expected, flags: { 'velmora.autostartMigrated': '1', 'velmora.deviceId': 'dev-1' } },
    ]);
  });
});
