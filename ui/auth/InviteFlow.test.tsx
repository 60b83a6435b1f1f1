import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../resources/i18n';
import { ThemeProvider } from '../resources/theme';
import { clearSession } from '../net/session';
import { LEGAL_DOCS, apiError, createFakeDesktop, signInReply, type FakeDesktop } from './auth.fixture';
import { InviteFlow } from './InviteFlow';
import { LoginScreen } from './LoginScreen';

let desktop: FakeDesktop;
const PREVIEW = { invitee: { name: 'Yeni Kişi', email: 'yeni@acme.test' }, tenantName: 'Acme Lojistik' };
const SERVER_LINE = 'Hesabınız şu sunucuda oluşturulacak: acme.velmora.test';

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(async () => {
  localStorage.clear();
  desktop = createFakeDesktop('login');
  await clearSession();
  desktop.hub.calls.length = 0;
  desktop.route('GET /invites/tok/1', { status: 200, body: PREVIEW });
  desktop.route('GET /kvkk/texts', { status: 200, body: LEGAL_DOCS });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function signedInAs(host: string | null, slug: string, tenantName: string) {
  desktop.secrets.set(
    'session',
    JSON.stringify({ slug, host: host ?? '', refreshToken: 'R', accessToken: 'A' }),
  );
  localStorage.setItem(
    'velmora.profile',
    JSON.stringify({ user: { email: 'eski@x.test' }, tenant: { slug, name: tenantName }, host }),
  );
}

const exits: { login: boolean }[] = [];
const mountFlow = (slug = 'acme', token = 'tok/1') => {
  exits.length = 0;
  return render(
    <ThemeProvider variant="dialog">
      <InviteFlow slug={slug} token={token} onExit={(r) => exits.push(r)} />
    </ThemeProvider>,
  );
};
const click = (text: string) => fireEvent.click(screen.getByText(text));
const pressButton = (text: string) => fireEvent.click(screen.getByText(text).closest('button')!);
const activeNotice = () => document.querySelector('.inviteActive')?.textContent;

async function toPasswordStage() {
  await screen.findByText('Şifre oluştur');
  click('Şifre oluştur');
  await screen.findByText('Aydınlatma Metni');
}

function fillReady() {
  fireEvent.change(document.querySelector('.passwordField input')!, { target: { value: 'Guclu-Sifre1' } });
  click('Okudum');
  fireEvent.click(screen.getByLabelText('Kullanım Koşulları’nı okudum ve kabul ediyorum.'));
}
const createButton = () => screen.getByText('Hesabı oluştur ve giriş yap').closest('button')!;

describe('loading and welcome', () => {
  it('shows the invitation host on the loading view already, then the welcome card without a session', async () => {
    mountFlow();
    expect(screen.getByText('Davet doğrulanıyor…')).toBeTruthy();
    expect(screen.getByText(SERVER_LINE)).toBeTruthy();
    await screen.findByText('Merhaba Yeni Kişi');
    expect(screen.getByText(SERVER_LINE)).toBeTruthy();
    expect(desktop.requests[0]).toMatchObject({ host: 'acme.velmora.test', path: '/invites/tok/1' });
    expect(desktop.hub.callsOf('api_fetch')[0].args).toMatchObject({
      url: 'https://acme.velmora.test/api/v1/invites/tok%2F1',
    });
  });

  it.each([
    ['the same workspace (by host)', 'acme.velmora.test', 'acme', 'Acme Lojistik', false],
    ['the same workspace (by slug, no host)', null, 'acme', 'Acme Lojistik', false],
    ['another workspace', 'other.velmora.test', 'other', 'Other Works', true],
    ['another workspace without a name', 'other.velmora.test', 'other', '', false],
  ])('an active session of %s: tenant clause %s', async (_n, host, slug, name, clause) => {
    signedInAs(host, slug, name);
    mountFlow();
    await screen.findByText('Oturumu kapat ve devam et');
    expect(activeNotice()).toContain('eski@x.test');
    expect(activeNotice()?.includes('çalışma alanı)')).toBe(clause);
    expect(screen.getByText(SERVER_LINE)).toBeTruthy();
  });

  it.each([
    ['INVITE_USED', apiError(410, 'INVITE_USED'), 'Bu davet zaten kullanılmış', 'Giriş yap', true],
    ['INVITE_EXPIRED', apiError(410, 'INVITE_EXPIRED'), 'Davetin süresi dolmuş', 'Giriş ekranına git', false],
    [
      'an unknown code',
      apiError(404, 'INVITE_INVALID'),
      'Davet bağlantısı geçersiz',
      'Giriş ekranına git',
      false,
    ],
  ])('a preview refused with %s is fatal', async (_n, answer, title, cta, login) => {
    desktop.route('GET /invites/tok/1', answer);
    mountFlow();
    await screen.findByText(title);
    expect(screen.getByText(SERVER_LINE)).toBeTruthy();
    click(cta);
    expect(exits).toEqual([{ login }]);
  });

  it('a preview without an answer offers to try again', async () => {
    desktop.route('GET /invites/tok/1', 'network');
    mountFlow();
    await screen.findByText('Davet yüklenemedi');
    desktop.route('GET /invites/tok/1', { status: 200, body: PREVIEW });
    click('Yeniden dene');
    await screen.findByText('Merhaba Yeni Kişi');
  });
});

describe('sign-out and continue', () => {
  it('listens for auth:wiped before asking main to sign out, and goes on when main answers', async () => {
    signedInAs('acme.velmora.test', 'acme', 'Acme Lojistik');
    desktop.hub.handle('plugin:event|emit', (args) => {
      const a = args as { event: string };
      if (a.event === 'auth:invite-logout') setTimeout(() => desktop.hub.emit('auth:wiped', null), 5);
      return null;
    });
    mountFlow();
    await screen.findByText('Oturumu kapat ve devam et');
    pressButton('Oturumu kapat ve devam et');
    expect(screen.getByText('Oturum kapatılıyor…')).toBeTruthy();
    await screen.findByText('Şifrenizi oluşturun');
    const order = desktop.hub.calls
      .filter((c) => c.cmd === 'plugin:event|listen' || c.cmd === 'plugin:event|emit')
      .map((c) => `${c.cmd.split('|')[1]} ${(c.args as { event: string }).event}`)
      .filter((s) => s.endsWith('auth:wiped') || s.endsWith('auth:invite-logout'));
    expect(order).toEqual(['listen auth:wiped', 'emit auth:invite-logout']);
    const emitted = desktop.hub
      .callsOf('plugin:event|emit')
      .find((c) => (c.args as { event: string }).event === 'auth:invite-logout');
    expect((emitted?.args as { payload: unknown }).payload).toEqual({ via: 'invite' });
    expect(
      desktop.hub.callsOf('plugin:event|unlisten').map((c) => (c.args as { event: string }).event),
    ).toContain('auth:wiped');
  });

  it('reaches the password stage after 6 s when main stays silent', async () => {
    vi.useFakeTimers();
    signedInAs('acme.velmora.test', 'acme', 'Acme Lojistik');
    mountFlow();
    await act(() => vi.advanceTimersByTimeAsync(0));
    pressButton('Oturumu kapat ve devam et');
    await act(() => vi.advanceTimersByTimeAsync(5_999));
    expect(screen.queryByText('Şifrenizi oluşturun')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText('Şifrenizi oluşturun')).toBeTruthy();
    expect(desktop.emitted('auth:invite-logout')).toEqual([{ via: 'invite' }]);
  });
});

describe('creating the account', () => {
  it('opens only with a good password, the mandatory ticks and a disclosure notice; then signs in', async () => {
    desktop.route('POST /invites/tok/1/complete', { status: 200, body: signInReply() });
    mountFlow();
    await toPasswordStage();
    expect(createButton().getAttribute('aria-disabled')).toBe('true');
    fillReady();
    expect(createButton().getAttribute('aria-disabled')).toBeNull();
    fireEvent.click(createButton());
    await waitFor(() => expect(desktop.hub.windows.get('main')?.visible).toBe(true));
    const complete = desktop.requests.find((r) => r.path === '/invites/tok/1/complete');
    expect(complete?.body).toMatchObject({
      password: 'Guclu-Sifre1',
      kvkkVersion: 3,
      consents: [{ kind: 'kullanim_kosullari', version: 2, source: 'default' }],
    });
    expect(JSON.parse(desktop.secrets.get('session') ?? '{}').host).toBe('acme.velmora.test');
    expect(localStorage.getItem('velmora.lastWorkspace')).toBe('acme.velmora.test');
    expect(desktop.emitted('auth:changed')).toEqual([{ authed: true }]);
    await waitFor(() => expect(desktop.hub.windows.get('login')?.visible).toBe(false));
  });

  it('stays closed while the documents hold no disclosure notice', async () => {
    desktop.route('GET /kvkk/texts', {
      status: 200,
      body: LEGAL_DOCS.filter((d) => d.kind !== 'aydinlatma'),
    });
    mountFlow();
    await screen.findByText('Şifre oluştur');
    click('Şifre oluştur');
    await screen.findByText('Kullanım Koşulları');
    fireEvent.change(document.querySelector('.passwordField input')!, { target: { value: 'Guclu-Sifre1' } });
    fireEvent.click(screen.getByLabelText('Kullanım Koşulları’nı okudum ve kabul ediyorum.'));
    expect(createButton().getAttribute('aria-disabled')).toBe('true');
  });

  it('KVKK_VERSION_STALE unticks everything and loads the texts again', async () => {
    desktop.route('POST /invites/tok/1/complete', apiError(409, 'KVKK_VERSION_STALE'));
    mountFlow();
    await toPasswordStage();
    fillReady();
    fireEvent.click(createButton());
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Hukuki metin güncellendi · Yeni sürümü okuyup onaylayın',
    );
    await waitFor(() => expect(desktop.requests.filter((r) => r.path === '/kvkk/texts')).toHaveLength(2));
    await screen.findByText('Okudum');
    expect(
      (screen.getByLabelText('Kullanım Koşulları’nı okudum ve kabul ediyorum.') as HTMLInputElement).checked,
    ).toBe(false);
    expect(createButton().getAttribute('aria-disabled')).toBe('true');
  });

  it.each([
    [
      'PASSWORD_POLICY with the server’s text',
      apiError(400, 'PASSWORD_POLICY', 'Şifre çok yaygın'),
      'Şifre çok yaygın',
    ],
    ['RATE_LIMITED', apiError(429, 'RATE_LIMITED'), 'Çok fazla deneme · Kısa süre sonra yeniden deneyin'],
    ['no answer', 'network' as const, 'Sunucuya ulaşılamadı · Bağlantınızı denetleyin'],
  ])('%s stays on the form with its line', async (_n, answer, line) => {
    desktop.route('POST /invites/tok/1/complete', answer);
    mountFlow();
    await toPasswordStage();
    fillReady();
    fireEvent.click(createButton());
    expect((await screen.findByRole('alert')).textContent).toBe(line);
    expect(desktop.secrets.has('session')).toBe(false);
  });

  it('INVITE_USED on completion exits to sign-in for the invitation’s workspace', async () => {
    desktop.route('POST /invites/tok/1/complete', apiError(410, 'INVITE_USED'));
    render(
      <ThemeProvider variant="dialog">
        <LoginScreen />
      </ThemeProvider>,
    );
    await act(() => desktop.hub.flush());
    desktop.hub.emit('deep-link:invite', { slug: 'acme', token: 'tok/1' });
    await toPasswordStage();
    fillReady();
    fireEvent.click(createButton());
    await screen.findByText('Bu davet zaten kullanılmış');
    pressButton('Giriş yap');
    await waitFor(() =>
      expect(document.querySelector('.loginScreen')?.getAttribute('data-step')).toBe('login'),
    );
    expect(screen.getByText('acme.velmora.test')).toBeTruthy();
  });
});
