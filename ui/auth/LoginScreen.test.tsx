import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider } from '../resources/theme';
import { clearSession } from '../net/session';
import { apiError, useFakeDesktop, signInReply, type FakeDesktop } from './auth.fixture';
import { LoginScreen, effectiveHost } from './LoginScreen';
import { codeDigits } from './ResetCodeStep';

const fake = useFakeDesktop('login');
let desktop: FakeDesktop;

beforeEach(async () => {
  desktop = fake.current;
});

const mount = () =>
  render(
    <ThemeProvider variant="dialog">
      <LoginScreen />
    </ThemeProvider>,
  );
const step = () => document.querySelector('.loginScreen')?.getAttribute('data-step');
const input = (cls: string) => document.querySelector(`.${cls}`) as HTMLInputElement;
const type = (cls: string, value: string) => fireEvent.change(input(cls), { target: { value } });
const click = (text: string) => fireEvent.click(screen.getByText(text));
const fetches = () => desktop.hub.callsOf('api_fetch');

async function toLogin(workspace = 'acme') {
  type('workspaceInput', workspace);
  click('Devam et');
  await waitFor(() => expect(step()).toBe('login'));
}

async function fillAndSignIn(email = 'ada@acme.test', password = 'Parola-2026') {
  type('emailInput', email);
  type('passwordInput', password);
  click('Giriş yap');
}

describe('pure helpers', () => {
  it.each([
    ['acme', null, 'acme.velmora.test'],
    ['  Acme  ', null, 'acme.velmora.test'],
    ['sohbet.firma.com.tr', 'acme.velmora.test', 'sohbet.firma.com.tr'],
    ['', 'other.velmora.test', 'other.velmora.test'],
    ['   ', 'other', 'other.velmora.test'],
    // A typed text that names no host never falls back to the last workspace.
    ['acme_x', 'other.velmora.test', ''],
    ['', 'not a host!', ''],
    ['', null, ''],
  ])('effective host of %j with last %j is %j', (typed, last, want) => {
    expect(effectiveHost(typed, last)).toBe(want);
  });

  it.each([
    ['12-34 56 7', '123456'],
    ['abc', ''],
    ['９1２3', '13'],
    ['1234567', '123456'],
  ])('code %j keeps %j', (text, want) => {
    expect(codeDigits(text)).toBe(want);
  });
});

describe('workspace step', () => {
  it('advances from two characters on; a text that does not normalise signs in nowhere', async () => {
    mount();
    type('workspaceInput', 'a');
    click('Devam et');
    expect(step()).toBe('tenant');
    fireEvent.keyDown(input('workspaceInput'), { key: 'Enter' });
    expect(step()).toBe('tenant');
    expect(input('workspaceInput').getAttribute('aria-invalid')).toBe('true');

    await toLogin('acme_x');
    expect(screen.getByText('çalışma-alanı.velmora.test')).toBeTruthy();
    await fillAndSignIn();
    await act(() => desktop.hub.flush());
    expect(fetches()).toEqual([]);
    expect(desktop.hub.callsOf('host_pin_login_target')).toEqual([]);
    expect(document.querySelector('.workspaceRow')?.getAttribute('aria-invalid')).toBe('true');
  });

  it('offers the last workspace and signs in to it while nothing is typed', async () => {
    localStorage.setItem('velmora.lastWorkspace', 'other.velmora.test');
    desktop.route('POST /auth/login', { status: 200, body: signInReply('other') });
    mount();
    expect(screen.getByText('veya')).toBeTruthy();
    fireEvent.click(screen.getByText('other.velmora.test'));
    await waitFor(() => expect(step()).toBe('login'));
    await fillAndSignIn();
    await waitFor(() => expect(desktop.requests).toHaveLength(1));
    expect(desktop.requests[0].host).toBe('other.velmora.test');
  });
});

describe('sign-in', () => {
  it('stores the session and the last workspace, tells the windows, swaps them and clears the password', async () => {
    desktop.route('POST /auth/login', ({ body }) => ({
      status: (body as { email: string }).email === 'ada@acme.test' ? 200 : 401,
      body: signInReply(),
    }));
    mount();
    await toLogin('acme');
    expect(screen.getByText('acme.velmora.test')).toBeTruthy();
    await fillAndSignIn('ada@acme.test');
    await waitFor(() => expect(desktop.hub.windows.get('main')?.visible).toBe(true));
    await waitFor(() => expect(input('passwordInput').value).toBe(''));

    expect(JSON.parse(desktop.secrets.get('session') ?? '{}')).toMatchObject({
      slug: 'acme',
      host: 'acme.velmora.test',
      refreshToken: 'R1',
    });
    expect(desktop.pins.session).toBe('acme.velmora.test');
    expect(localStorage.getItem('velmora.lastWorkspace')).toBe('acme.velmora.test');
    expect(desktop.emitted('auth:changed')).toEqual([{ authed: true }]);
    expect(desktop.hub.windows.get('login')?.visible).toBe(false);
    expect(input('emailInput').value).toBe('ada@acme.test');
    expect(step()).toBe('login');
  });

  it.each([
    [
      'RATE_LIMITED with retryAfter 61',
      apiError(429, 'RATE_LIMITED', '', { retryAfter: 61 }),
      'acme',
      'Çok fazla deneme · 2 dk sonra yeniden deneyin',
    ],
    [
      'RATE_LIMITED without details',
      apiError(429, 'RATE_LIMITED'),
      'acme',
      'Çok fazla deneme · 1 dk sonra yeniden deneyin',
    ],
    [
      'a wrong password',
      apiError(401, 'INVALID_CREDENTIALS'),
      'acme',
      'E-posta veya şifre eşleşmedi · Yeniden deneyin',
    ],
    ['no answer', 'network' as const, 'acme', 'Sunucuya ulaşılamadı · Bağlantınızı denetleyin'],
    [
      'an IP address the pin refuses',
      { status: 200, body: signInReply() },
      '127.0.0.1',
      'Bir alan adı girin (ör. sohbet.sirketiniz.com.tr)',
    ],
  ])('%s shows its line', async (_n, answer, workspace, line) => {
    desktop.route('POST /auth/login', answer);
    mount();
    await toLogin(workspace);
    await fillAndSignIn();
    expect((await screen.findByRole('alert')).textContent).toBe(line);
    expect(desktop.secrets.has('session')).toBe(false);
    expect(desktop.hub.windows.get('login')?.visible).toBe(true);
  });

  it.each([
    ['', '', ['emailInput', 'passwordInput']],
    ['ada.acme.test', 'Parola-2026', ['emailInput']],
    ['ada@acme.test', '', ['passwordInput']],
  ])('e-mail %j and password %j do not sign in and mark %j', async (email, password, want) => {
    mount();
    await toLogin();
    await fillAndSignIn(email, password);
    await act(() => desktop.hub.flush());
    expect(fetches()).toEqual([]);
    const invalid = ['emailInput', 'passwordInput'].filter(
      (c) => input(c).getAttribute('aria-invalid') === 'true',
    );
    expect(invalid).toEqual(want);
    expect(document.activeElement).toBe(input(want[0]));
    type(want[0], want[0] === 'emailInput' ? 'ada@acme.test' : 'x');
    expect(input(want[0]).hasAttribute('aria-invalid')).toBe(false);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('window behaviour', () => {
  it('hides when a session exists, unless an invitation arrived first; a close request hides and keeps the step', async () => {
    desktop.secrets.set('session', JSON.stringify({ slug: 'acme', host: 'acme.velmora.test' }));
    mount();
    await waitFor(() => expect(desktop.hub.windows.get('login')?.visible).toBe(false));

    cleanup();
    await clearSession();
    desktop.secrets.set('session', JSON.stringify({ slug: 'acme', host: 'acme.velmora.test' }));
    desktop.hub.windows.get('login')!.visible = false;
    desktop.hub.handle('secret_get', async (a) => {
      // The stored session is read slowly; the invitation lands first.
      await new Promise((r) => setTimeout(r, 30));
      return desktop.secrets.get((a as { key: string }).key) ?? null;
    });
    mount();
    await act(() => desktop.hub.flush());
    desktop.hub.emit('deep-link:invite', { slug: 'acme', token: 't1' });
    await waitFor(() => expect(step()).toBe('invite'));
    await new Promise((r) => setTimeout(r, 60));
    expect(desktop.hub.windows.get('login')?.visible).toBe(true);

    desktop.hub.emit('window:close-requested', { label: 'login' });
    await waitFor(() => expect(desktop.hub.windows.get('login')?.visible).toBe(false));
    expect(step()).toBe('invite');
  });
});

describe('invitation links', () => {
  it('opens the flow for each arrival, the same link again included, and exits to the workspace step', async () => {
    desktop.route('GET /invites/t1', apiError(410, 'INVITE_EXPIRED'));
    mount();
    await act(() => desktop.hub.flush());
    desktop.hub.emit('deep-link:invite', { slug: 'acme', token: 't1' });
    await screen.findByText('Davetin süresi dolmuş');
    desktop.hub.emit('deep-link:invite', { slug: 'acme', token: 't1' });
    await waitFor(() => expect(desktop.requests.filter((r) => r.path === '/invites/t1')).toHaveLength(2));
    // A payload without a token is no invitation.
    desktop.hub.emit('deep-link:invite', { slug: 'acme' });
    await screen.findByText('Davetin süresi dolmuş');
    click('Giriş ekranına git');
    expect(step()).toBe('tenant');
    expect(desktop.requests).toHaveLength(2);
  });
});

describe('password reset', () => {
  it('walks code and new password to the end; a failed completion is not reported as done', async () => {
    desktop.route('POST /auth/reset/request', { status: 204 });
    desktop.route('POST /auth/reset/verify', ({ body }) =>
      (body as { code: string }).code === '123456'
        ? { status: 200, body: { resetTicket: 'T1' } }
        : apiError(400, 'RESET_CODE_INVALID'),
    );
    let completeAnswer: 'network' | { status: number; body?: unknown } = apiError(
      400,
      'RESET_TICKET_INVALID',
    );
    desktop.route('POST /auth/reset/complete', () => completeAnswer);
    mount();
    await toLogin();
    type('emailInput', 'ada@acme.test');
    click('Şifremi unuttum');
    expect(input('resetEmailInput').value).toBe('ada@acme.test');
    click('Kod gönder');
    await waitFor(() => expect(step()).toBe('reset-code'));

    type('codeInput', '99-99 99');
    click('Doğrula');
    expect(await screen.findByText('Kod doğrulanamadı · Yeniden deneyin')).toBeTruthy();
    type('codeInput', '12-34 56 7');
    expect(input('codeInput').value).toBe('123456');
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.keyDown(input('codeInput'), { key: 'Enter' });
    await waitFor(() => expect(step()).toBe('reset-new'));

    click('Şifreyi güncelle');
    const weak = desktop.requests.length;
    type('authInput', 'Yeni-Parola-9');
    await act(() => desktop.hub.flush());
    expect(desktop.requests).toHaveLength(weak);
    click('Şifreyi güncelle');
    expect((await screen.findByRole('alert')).textContent).toBe('Şifre güncellenemedi · Yeniden deneyin');
    expect(step()).toBe('reset-new');

    completeAnswer = 'network';
    click('Şifreyi güncelle');
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('Sunucuya ulaşılamadı · Bağlantınızı denetleyin'),
    );

    completeAnswer = { status: 204 };
    click('Şifreyi güncelle');
    await waitFor(() => expect(step()).toBe('reset-done'));
    expect(desktop.requests.at(-1)).toMatchObject({
      path: '/auth/reset/complete',
      body: { resetTicket: 'T1', newPassword: 'Yeni-Parola-9' },
    });
    click('Giriş ekranına dön');
    expect(step()).toBe('login');
    expect(input('passwordInput').value).toBe('');
  });

  it.each([
    [
      'an unknown address (any failure) still asks for the code',
      apiError(404, 'USER_NOT_FOUND'),
      'reset-code',
    ],
    ['no answer still asks for the code', 'network' as const, 'reset-code'],
    ['RESET_ADMIN_MODE goes to the administrator notice', apiError(403, 'RESET_ADMIN_MODE'), 'reset-admin'],
  ])('%s', async (_n, answer, want) => {
    desktop.route('POST /auth/reset/request', answer);
    mount();
    await toLogin();
    click('Şifremi unuttum');
    type('resetEmailInput', 'x@acme.test');
    click('Kod gönder');
    await waitFor(() => expect(step()).toBe(want));
  });

  it('goes straight to the administrator notice after a sign-in reply in admin mode', async () => {
    desktop.route('POST /auth/login', {
      status: 200,
      body: signInReply('acme', { tenant: { slug: 'acme', policies: { passwordResetMode: 'admin' } } }),
    });
    mount();
    await toLogin();
    await fillAndSignIn();
    await waitFor(() => expect(desktop.emitted('auth:changed')).toHaveLength(1));
    click('Şifremi unuttum');
    expect(step()).toBe('reset-admin');
  });

  it('offers to resend only after 60 s, and resending starts the countdown again', async () => {
    vi.useFakeTimers();
    desktop.route('POST /auth/reset/request', { status: 204 });
    mount();
    type('workspaceInput', 'acme');
    click('Devam et');
    click('Şifremi unuttum');
    type('resetEmailInput', 'ada@acme.test');
    click('Kod gönder');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(step()).toBe('reset-code');
    expect(screen.getByText('Kodu yeniden gönder · 60 sn')).toBeTruthy();
    // One second a render: each tick is its own act.
    for (let s = 0; s < 59; s++) await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(screen.getByText('Kodu yeniden gönder · 1 sn')).toBeTruthy();
    expect(screen.queryByText('Kodu yeniden gönder')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    const requests = desktop.requests.length;
    click('Kodu yeniden gönder');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('Kodu yeniden gönder · 60 sn')).toBeTruthy();
    expect(desktop.requests).toHaveLength(requests + 1);
    expect(desktop.requests.at(-1)).toMatchObject({
      path: '/auth/reset/request',
      body: { email: 'ada@acme.test' },
    });
  });
});
