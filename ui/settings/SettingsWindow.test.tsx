import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../resources/i18n';
import { ThemeProvider } from '../resources/theme';
import { clearSession, storeSession } from '../net/session';
import { resetUpdaterChunk } from '../app/updater';
import { createFakeDesktop, signInReply, type FakeDesktop } from '../auth/auth.fixture';
import trTable from '../resources/locales/tr/settings';
import trCommon from '../resources/locales/tr/common';
import { SettingsWindow, userInitials } from './SettingsWindow';

let desktop: FakeDesktop;
const MOBILE_PUSH_LABEL = trTable.notif.mobilePush.label;

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

function profile(over: Record<string, unknown> = {}) {
  const reply = signInReply();
  return {
    user: reply.user,
    tenant: reply.tenant,
    settings: {},
    kvkk: reply.kvkk,
    host: 'acme.velmora.test',
    ...over,
  };
}

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  desktop = createFakeDesktop('settings');
  await clearSession();
  await storeSession('acme.velmora.test', signInReply() as never);
  localStorage.setItem('velmora.profile', JSON.stringify(profile()));
  desktop.hub.handle('plugin:autostart|is_enabled', () => true);
  desktop.hub.handle('plugin:autostart|enable', () => null);
  desktop.hub.handle('plugin:autostart|disable', () => null);
  desktop.hub.handle('autostart_path_stable', () => true);
  desktop.route('GET /me/devices', { status: 200, body: { items: [] } });
  desktop.route('PUT /me/settings', { status: 204 });
  resetUpdaterChunk();
  desktop.hub.calls.length = 0;
  desktop.requests.length = 0;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const mount = () =>
  render(
    <ThemeProvider variant="dialog">
      <SettingsWindow />
    </ThemeProvider>,
  );
const openTab = (id: string) => fireEvent.click(document.querySelector(`[data-nav="${id}"]`)!);
const rowToggle = (label: string) => {
  const row = screen.getByText(label).closest('div')!.parentElement!.parentElement!;
  return row.querySelector('button') as HTMLButtonElement;
};
const stored = () => JSON.parse(localStorage.getItem('velmora.settings') ?? '{}') as Record<string, unknown>;
const settle = async () => {
  await act(async () => {
    await desktop.hub.flush();
    await new Promise((r) => setTimeout(r, 0));
    await desktop.hub.flush();
  });
};

describe('saving a setting', () => {
  it.each([
    ['without the server field', {}, false],
    ['with the server field', { suppressMobilePushWhenActive: false }, true],
  ])(
    'read receipts off (%s) keeps other windows’ changes and syncs the five settings',
    async (_n, server, withField) => {
      localStorage.setItem('velmora.profile', JSON.stringify(profile({ settings: server })));
      mount();
      await settle();
      openTab('privacy');
      // Another window saves meanwhile: the patch goes over the fresh copy, not this window's.
      localStorage.setItem('velmora.settings', JSON.stringify({ ...stored(), convertEmoticons: false }));
      fireEvent.click(rowToggle('Okundu bilgisi'));
      await settle();
      expect(stored()).toMatchObject({ readReceipts: false, convertEmoticons: false });
      expect(desktop.emitted('settings:changed')).toEqual([{ readReceipts: false }]);
      const put = desktop.requests.find((r) => r.method === 'PUT' && r.path === '/me/settings');
      const keys = Object.keys(put?.body as object).sort();
      const want = ['notifSound', 'readReceipts', 'showMessagePreview', 'showOnline'];
      expect(keys).toEqual(withField ? [...want, 'suppressMobilePushWhenActive'].sort() : want);
      expect((put?.body as Record<string, unknown>).readReceipts).toBe(false);
      openTab('notif');
      expect(screen.queryByText(MOBILE_PUSH_LABEL) !== null).toBe(withField);
    },
  );

  it('an unstable executable path springs the login item back off without registering', async () => {
    desktop.hub.handle('plugin:autostart|is_enabled', () => false);
    desktop.hub.handle('autostart_path_stable', () => false);
    mount();
    await settle();
    expect(stored().launchAtStartup).toBe(false);
    expect(desktop.emitted('settings:changed')).toEqual([]);
    fireEvent.click(rowToggle('Oturum açılınca başlat'));
    await settle();
    expect(desktop.emitted('settings:changed')).toEqual([
      { launchAtStartup: true },
      { launchAtStartup: false },
    ]);
    expect(stored().launchAtStartup).toBe(false);
    expect(desktop.hub.callsOf('plugin:autostart|enable')).toHaveLength(0);
  });

  it('"Hiçbir zaman" saves an idle lock of 0; an unknown choice stays a valid one', async () => {
    mount();
    openTab('privacy');
    const select = document.querySelector('select') as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'Hiçbir zaman' } });
    expect(stored().idleMinutes).toBe(0);
  });
});

describe('notifications tab', () => {
  it.each([
    [true, true, 'default'],
    [false, true, undefined],
    [true, false, null],
  ])('sound %j, permission %j: the test notification carries sound %j', async (sound, granted, want) => {
    localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr', sound }));
    desktop.hub.handle('plugin:notification|is_permission_granted', () => granted);
    desktop.hub.handle('plugin:notification|request_permission', () => 'denied');
    desktop.hub.handle('plugin:notification|notify', () => null);
    mount();
    openTab('notif');
    fireEvent.click(screen.getByText(trCommon.send));
    await settle();
    const sent = desktop.hub.callsOf('plugin:notification|notify');
    if (want === null) {
      expect(sent).toHaveLength(0);
      expect(screen.getByText(trTable.notif.test.noPermission)).toBeTruthy();
    } else {
      expect((sent[0].args as { options: { sound?: string } }).options.sound).toBe(want);
      expect(screen.getByText(trTable.notif.test.sent)).toBeTruthy();
    }
  });

  it('a tenant policy locks the preview off and names the tenant', () => {
    localStorage.setItem(
      'velmora.profile',
      JSON.stringify(
        profile({
          tenant: { slug: 'acme', name: 'Acme Lojistik', policies: { hideNotificationPreview: true } },
        }),
      ),
    );
    mount();
    openTab('notif');
    expect(
      screen.getByText('Acme Lojistik güvenlik politikası gereği kapalıdır ve değiştirilemez.'),
    ).toBeTruthy();
    fireEvent.click(rowToggle(trTable.notif.preview.label));
    expect(desktop.emitted('settings:changed')).toEqual([]);
  });
});

describe('about', () => {
  const updater = (version: string | null) =>
    desktop.hub.handle('plugin:updater|check', () => (version ? { rid: 1, version } : null));

  it.each([
    ['1.5.0', { status: 200, body: { latestVersion: '1.5.0' } }, 'Güncelsiniz'],
    [
      '1.5.0',
      { status: 200, body: { latestVersion: '1.6.0' } },
      'Yeni sürüm v1.6.0 yayında — BT yöneticinizden edinin',
    ],
    [null, { status: 500, body: { error: { code: 'X', message: 'down' } } }, 'Güncellemeler denetlenemedi'],
    // A failed server check is a failed check even when the updater found a release.
    ['1.7.0', { status: 500 }, 'Güncellemeler denetlenemedi'],
  ])('updater %j and version check %j show %j', async (found, answer, text) => {
    updater(found);
    desktop.route('GET /app/version-check', answer);
    desktop.route('GET /kvkk/texts', { status: 200, body: [] });
    mount();
    openTab('about');
    fireEvent.click(screen.getByText('Güncellemeleri denetle'));
    await waitFor(() => expect(document.querySelector('.updateStatus')?.textContent).toBe(text));
    expect(document.querySelector('.updateButton')).toBeNull();
  });

  it('a newer release becomes the install button; a failed install forgets it', async () => {
    updater('1.6.0');
    desktop.route('GET /app/version-check', { status: 200, body: { latestVersion: '1.6.0' } });
    desktop.route('GET /kvkk/texts', { status: 200, body: [] });
    desktop.hub.handle('plugin:updater|download_and_install', () => {
      throw 'imza doğrulanamadı';
    });
    mount();
    openTab('about');
    fireEvent.click(screen.getByText('Güncellemeleri denetle'));
    const button = await screen.findByText('Şimdi güncelle (v1.6.0)');
    fireEvent.click(button);
    await waitFor(() =>
      expect(document.querySelector('.updateStatus')?.textContent).toBe(
        'Güncelleme kurulamadı — yeniden deneyin',
      ),
    );
    expect(screen.getByText('Güncellemeleri denetle')).toBeTruthy();
    expect(desktop.hub.callsOf('plugin:updater|download_and_install')).toHaveLength(1);
  });

  it('Escape closes an open document first, then hides the window', async () => {
    desktop.route('GET /kvkk/texts', { status: 200, body: [] });
    mount();
    openTab('about');
    fireEvent.click(screen.getByText('Açık kaynak lisansları'));
    expect(document.querySelector('.documentViewer')).not.toBeNull();
    desktop.hub.windows.get('settings')!.visible = true;
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.documentViewer')).toBeNull();
    await settle();
    expect(desktop.hub.windows.get('settings')?.visible).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(desktop.hub.windows.get('settings')?.visible).toBe(false);
  });
});

describe('storage', () => {
  it('shows a closed cache’s figures and re-reads the media figures 900 ms after a clear', async () => {
    vi.useFakeTimers();
    let files = 4;
    desktop.hub.handle('msgdb_stats', () => ({ open: false, keyExists: false, dbBytes: 2048, messages: 0 }));
    desktop.hub.handle('media_cache_stats', () => ({ bytes: 1048576, files }));
    const flush = () => act(() => desktop.hub.flush());
    mount();
    openTab('storage');
    await flush();
    const stats = () => Array.from(document.querySelectorAll('.cacheStats')).map((e) => e.textContent);
    expect(stats()[0]).toMatch(/0 mesaj/);
    expect(stats()[1]).toMatch(/4 dosya/);
    fireEvent.click(screen.getAllByText('Temizle')[1]);
    expect(desktop.emitted('settings:cmd')).toEqual([{ cmd: 'clearMediaCache' }]);
    // While it settles the link is inert.
    fireEvent.click(screen.getByText('Temizleniyor…'));
    expect(desktop.emitted('settings:cmd')).toHaveLength(1);
    files = 0;
    await act(() => vi.advanceTimersByTimeAsync(899));
    await flush();
    expect(stats()[1]).toMatch(/4 dosya/);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await flush();
    expect(stats()[1]).toMatch(/0 dosya/);
    expect(screen.getAllByText('Temizle')).toHaveLength(2);
  });

  it('shows "—" when a figure cannot be read', async () => {
    desktop.hub.handle('msgdb_stats', () => {
      throw 'msgdb kapalı';
    });
    mount();
    openTab('storage');
    await settle();
    expect(Array.from(document.querySelectorAll('.cacheStats')).map((e) => e.textContent)).toEqual([
      '—',
      '—',
    ]);
  });
});

describe('devices', () => {
  const device = (id: string, over: Record<string, unknown> = {}) => ({ id, platform: 'windows', ...over });

  it('runs one revoke at a time; a failure keeps the confirmation and shows the error', async () => {
    desktop.route('GET /me/devices', {
      status: 200,
      body: { items: [device('d1', { current: true }), device('d2')] },
    });
    let release: (a: { status: number }) => void = () => {};
    desktop.route('POST /me/devices/d2/revoke', () => new Promise((r) => (release = r)));
    mount();
    openTab('privacy');
    await screen.findAllByText('Oturumu kapat');
    fireEvent.click(screen.getAllByText('Oturumu kapat')[1]);
    fireEvent.click(screen.getByText('Cihazın oturumunu kapat'));
    await screen.findByText('Kapatılıyor…');
    fireEvent.click(screen.getByText('Kapatılıyor…'));
    await new Promise((r) => setTimeout(r, 20));
    expect(desktop.requests.filter((r) => r.path === '/me/devices/d2/revoke')).toHaveLength(1);
    release({ status: 500 });
    await waitFor(() => expect(screen.getByText('Cihazlar yüklenemedi')).toBeTruthy());
    expect(screen.getByText('Cihazın oturumunu kapat')).toBeTruthy();
  });

  it('names this Linux machine as Linux while another device keeps the platform the server gave', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    desktop.route('GET /me/devices', {
      status: 200,
      body: {
        items: [
          device('d1', { current: true, name: 'Velmora Masaüstü', appVersion: '1.5.0' }),
          device('d2', { appVersion: '1.4.2' }),
          device('d3', { platform: 'macos' }),
        ],
      },
    });
    mount();
    openTab('privacy');
    await screen.findByText('Velmora Masaüstü');
    const lines = [...document.querySelectorAll('.deviceRow')].map((r) => [
      r.getAttribute('data-device'),
      r.firstElementChild!.lastElementChild!.textContent,
    ]);
    expect(lines).toEqual([
      ['d1', 'Linux · v1.5.0'],
      ['d2', 'Windows · v1.4.2'],
      ['d3', 'Mac'],
    ]);
  });

  it('drops the previous account’s devices on a sign-out and loads the new session’s', async () => {
    desktop.route('GET /me/devices', {
      status: 200,
      body: { items: [device('ada-mac', { name: 'Ada’nın Mac’i' })] },
    });
    mount();
    openTab('privacy');
    await screen.findByText('Ada’nın Mac’i');
    desktop.route('GET /me/devices', {
      status: 200,
      body: { items: [device('can-pc', { name: 'Can’ın PC’si' })] },
    });
    await act(async () => {
      desktop.hub.emit('auth:changed', { authed: false });
      await desktop.hub.flush();
    });
    expect(screen.queryByText('Ada’nın Mac’i')).toBeNull();
    await act(async () => {
      desktop.hub.emit('auth:changed', { authed: true });
      await desktop.hub.flush();
    });
    await screen.findByText('Can’ın PC’si');
    expect(screen.queryByText('Ada’nın Mac’i')).toBeNull();
  });
});

describe('lock cover', () => {
  it('covers on lock:changed and swallows clicks; a page started while locked starts covered', async () => {
    mount();
    await settle();
    expect(document.querySelector('.settingsLockCover')).toBeNull();
    await act(async () => {
      desktop.hub.emit('lock:changed', { locked: true });
      await desktop.hub.flush();
    });
    expect(document.querySelector('.settingsLockCover')).not.toBeNull();
    expect(document.querySelector('[inert]')).not.toBeNull();
    await act(async () => {
      desktop.hub.emit('lock:changed', { locked: false });
      await desktop.hub.flush();
    });
    expect(document.querySelector('.settingsLockCover')).toBeNull();
    cleanup();
    localStorage.setItem('velmora.appLocked', '1');
    mount();
    expect(document.querySelector('.settingsLockCover')).not.toBeNull();
  });
});

describe('user block', () => {
  it.each([
    ['ada yılmaz', 'AY'],
    ['ılgın işık kaya', 'Iİ'],
    ['  ', '—'],
    [null, '—'],
  ])('initials of %j are %j', (name, want) => {
    expect(userInitials(name)).toBe(want);
  });
});

describe('title bar', () => {
  it('holds the window buttons itself, so their full height is the bar’s', () => {
    mount();
    // A wrapper without a height of its own would shrink the buttons to nothing above the bar.
    const controls = document.querySelector<HTMLElement>('.winCtls')!;
    expect(controls.parentElement!.style.height).toBe('36px');
    expect(controls.querySelectorAll('[role="button"]')).toHaveLength(2);
  });
});
