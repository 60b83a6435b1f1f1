import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initI18n } from '../resources/i18n';
import { ThemeProvider } from '../resources/theme';
import { clearSession } from '../net/session';
import { LEGAL_DOCS, apiError, createFakeDesktop, type FakeDesktop } from './auth.fixture';
import { acceptKvkk } from './consent';
import { toLegalDocs, type LegalStatus } from './legal';
import { LegalAcceptDialog } from './LegalAcceptDialog';
import { LegalText } from './LegalText';

let desktop: FakeDesktop;

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(async () => {
  localStorage.clear();
  desktop = createFakeDesktop('main');
  await clearSession();
});
afterEach(cleanup);

const status = (pending: string[]): LegalStatus => ({
  currentVersion: 3,
  acceptedVersion: pending.includes('aydinlatma') ? 2 : 3,
  texts: [
    {
      kind: 'aydinlatma',
      requirement: 'acknowledge',
      currentVersion: 3,
      accepted: !pending.includes('aydinlatma'),
    },
    {
      kind: 'kullanim_kosullari',
      requirement: 'accept',
      currentVersion: 2,
      accepted: !pending.includes('kullanim_kosullari'),
    },
    { kind: 'acik_riza', requirement: 'optional_consent', currentVersion: 1, accepted: false },
  ],
});

type Loader = () => Promise<ReturnType<typeof toLegalDocs>>;

function mount(
  kvkk: LegalStatus | null,
  onAccept: (v: number, k: string, s?: string) => Promise<unknown>,
  first: Loader = async () => toLegalDocs(LEGAL_DOCS),
) {
  const done: string[] = [];
  const loads: string[] = [];
  let answer = first;
  const view = render(
    <ThemeProvider>
      <LegalAcceptDialog
        tenant={{ slug: 'acme', name: 'Acme Lojistik' }}
        kvkk={kvkk}
        onAccept={onAccept}
        onDone={() => done.push('done')}
        loadDocs={(host) => {
          loads.push(host);
          return answer();
        }}
      />
    </ThemeProvider>,
  );
  return { view, done, loads, setAnswer: (a: Loader) => (answer = a) };
}
const acceptButton = () => screen.getByText('Okudum, onaylıyorum').closest('button')!;
const cards = () => [...document.querySelectorAll('.legalCard')].map((c) => c.getAttribute('data-kind'));

describe('LegalAcceptDialog', () => {
  it('asks for the pending kinds only, accepts them one after another and closes', async () => {
    const accepted: unknown[] = [];
    const { done, loads } = mount(status(['aydinlatma', 'kullanim_kosullari']), async (...a) => {
      accepted.push(a);
    });
    expect(screen.getByText('Metinler yükleniyor…')).toBeTruthy();
    await waitFor(() => expect(cards()).toEqual(['aydinlatma', 'kullanim_kosullari']));
    expect(loads).toEqual(['acme.velmora.test']);
    expect(screen.getByText(/Acme Lojistik/)).toBeTruthy();
    expect(acceptButton().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(screen.getByText('Okudum'));
    fireEvent.click(screen.getByLabelText('Kullanım Koşulları’nı okudum ve kabul ediyorum.'));
    fireEvent.click(acceptButton());
    await waitFor(() => expect(done).toEqual(['done']));
    expect(accepted).toEqual([
      [3, 'aydinlatma', 'tenant'],
      [2, 'kullanim_kosullari', 'default'],
    ]);
  });

  it('asks for the disclosure notice when nothing mandatory is pending; outside clicks do nothing', async () => {
    const { done } = mount(status([]), async () => {});
    await waitFor(() => expect(cards()).toEqual(['aydinlatma']));
    fireEvent.mouseDown(document.querySelector('[data-qa="modal-cover"]')!);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(cards()).toEqual(['aydinlatma']);
    expect(screen.queryByLabelText('Kapat')).toBeNull();
    expect(done).toEqual([]);
  });

  it('keeps the button disabled when no loaded document is pending', async () => {
    mount(
      status(['kullanim_kosullari']),
      async () => {},
      async () => toLegalDocs(LEGAL_DOCS.filter((d) => d.kind === 'aydinlatma')),
    );
    await waitFor(() => expect(screen.queryByText('Metinler yükleniyor…')).toBeNull());
    expect(cards()).toEqual([]);
    expect(acceptButton().getAttribute('aria-disabled')).toBe('true');
  });

  it('a failed load offers a retry that loads again', async () => {
    const { setAnswer, loads } = mount(
      status(['aydinlatma']),
      async () => {},
      async () => {
        throw new Error('offline');
      },
    );
    await screen.findByText('yeniden dene');
    setAnswer(async () => toLegalDocs(LEGAL_DOCS));
    fireEvent.click(screen.getByText('yeniden dene'));
    await waitFor(() => expect(cards()).toEqual(['aydinlatma']));
    expect(loads).toHaveLength(2);
  });
});

describe('acceptKvkk', () => {
  const profile = {
    user: { id: 'u' },
    tenant: { slug: 'acme' },
    settings: {},
    kvkk: status(['kullanim_kosullari']),
    host: 'acme.velmora.test',
  };
  beforeEach(() => {
    desktop.secrets.set(
      'session',
      JSON.stringify({
        slug: 'acme',
        host: 'acme.velmora.test',
        accessToken: 'A',
        refreshToken: 'R',
        accessExpiresAt: Date.now() + 600_000,
      }),
    );
    localStorage.setItem('velmora.profile', JSON.stringify(profile));
  });

  it('records the acceptance with a number version and keeps the top-level versions for the terms', async () => {
    desktop.route('POST /kvkk/accept', { status: 204 });
    const next = await acceptKvkk(profile.kvkk, 2, 'kullanim_kosullari', 'default');
    expect(desktop.requests[0]).toMatchObject({
      path: '/kvkk/accept',
      body: { version: 2, kind: 'kullanim_kosullari', source: 'default' },
      headers: { Authorization: 'Bearer A' },
    });
    expect(next.currentVersion).toBe(3);
    expect(next.acceptedVersion).toBe(3);
    expect(next.texts[1]).toMatchObject({ kind: 'kullanim_kosullari', accepted: true, currentVersion: 2 });
    const cached = JSON.parse(localStorage.getItem('velmora.profile') ?? '{}');
    expect(cached.kvkk).toEqual(next);
    expect(cached.user).toEqual(profile.user);
  });

  it('changes nothing when the server refuses', async () => {
    desktop.route('POST /kvkk/accept', apiError(409, 'KVKK_VERSION_STALE'));
    await expect(acceptKvkk(profile.kvkk, 1, 'kullanim_kosullari')).rejects.toMatchObject({
      code: 'KVKK_VERSION_STALE',
    });
    expect(JSON.parse(localStorage.getItem('velmora.profile') ?? '{}').kvkk).toEqual(profile.kvkk);
  });
});

describe('LegalText', () => {
  it('draws dividers, headings, bullets and bold runs as their elements', () => {
    render(
      <ThemeProvider>
        <LegalText content={'# Başlık\n-----\n- **madde** bir\n####\nson'} />
      </ThemeProvider>,
    );
    const root = document.querySelector('.legalText')!;
    expect([...root.children].map((c) => c.tagName)).toEqual(['H1', 'HR', 'DIV', 'P', 'P']);
    expect(root.querySelector('strong')?.textContent).toBe('madde');
    expect(root.children[3].textContent).toBe('####');
  });
});
