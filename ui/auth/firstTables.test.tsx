// The sign-in window starts from its own part of the translation tables and gets the rest after
// its first frame: what it draws from that part must be exactly what it draws from every table.
import type { ReactNode } from 'react';
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LANGUAGES, resources } from '../resources/locales';

afterEach(() => cleanup());

// A fresh page of the sign-in window in `lng`, started as the native side starts it.
async function startLogin(lng: string) {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem('velmora.settings', JSON.stringify({ language: lng }));
  const { createFakeDesktop } = await import('./auth.fixture');
  createFakeDesktop('login');
  const i18n = await import('../resources/i18n');
  const { startWindow } = await import('../windows/startup');
  let screen: ReactNode = null;
  const completeTables = vi.fn(async () => {});
  await startWindow({ render: (s) => void (screen = s), completeTables });
  // The rest is asked for once the first frame is out.
  await vi.waitFor(() => expect(completeTables).toHaveBeenCalledTimes(1));
  const draw = () => {
    const html = render(<>{screen}</>).container.innerHTML;
    cleanup();
    return html;
  };
  return { i18n, draw };
}

describe.each(LANGUAGES)('the sign-in window in %s', (lng) => {
  it('draws the same first frame from its part of the tables as from all of them', async () => {
    const { i18n, draw } = await startLogin(lng);
    expect(i18n.i18n.hasResourceBundle(lng, 'settings')).toBe(false);
    const first = draw();
    expect(first).toContain('workspaceInput');

    await i18n.completeTables();
    expect(i18n.i18n.getResourceBundle(lng, 'settings')).toEqual(resources[lng].settings);
    expect(i18n.i18n.getResourceBundle(lng, 'chat')).toEqual(resources[lng].chat);
    expect(draw()).toBe(first);
  });
});

describe('a language switch before the rest of the tables arrived', () => {
  it('brings every table of the new language and its fallbacks', async () => {
    const { i18n } = await startLogin('tr');
    const before = i18n.translate('chat:window.minimize');
    await i18n.applyLanguage('fr');
    expect(i18n.i18n.language).toBe('fr');
    expect(i18n.translate('settings:window.title')).toBe('Paramètres — velmora');
    for (const l of ['fr', 'en', 'tr'] as const)
      expect(i18n.i18n.getResourceBundle(l, 'notifications')).toEqual(resources[l].notifications);
    await i18n.applyLanguage('tr');
    expect(i18n.translate('chat:window.minimize')).toBe(before);
    expect(i18n.translate('errors:downloadFailed')).toBe(resources.tr.errors.downloadFailed);
  });
});
