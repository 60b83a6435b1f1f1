// The sign-in window's kept first frame: drawn again only for the same build, settings and system,
// never holding typed text, and handing what was typed or pressed in it over to the live form.
import { cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, saveSettings } from '../prefs/settings';
import { ThemeProvider } from '../resources/theme';
import { useFakeDesktop } from './auth.fixture';
import { LoginScreen } from './LoginScreen';
import { SAVED_FRAME_STORE, keepFrame, showSavedFrame, startPage } from './savedFrame';

useFakeDesktop('login');

const login = (
  <ThemeProvider variant="dialog">
    <LoginScreen />
  </ThemeProvider>
);

function freshRoot(): HTMLElement {
  document.getElementById('root')?.remove();
  const root = document.createElement('div');
  root.id = 'root';
  document.body.appendChild(root);
  return root;
}

const step = () => document.querySelector('.loginScreen')?.getAttribute('data-step');

// A start of the window that keeps its first frame; returns the frame's markup.
async function firstStart(): Promise<string> {
  render(login, { container: freshRoot() });
  await waitFor(() => expect(localStorage.getItem(SAVED_FRAME_STORE)).not.toBeNull());
  const html = document.getElementById('root')!.innerHTML;
  cleanup();
  return html;
}

beforeEach(() => {
  window.__VELMORA__ = { label: 'login' } as never;
});
afterEach(() => {
  delete window.__VELMORA__;
  document.querySelectorAll('script[data-test]').forEach((s) => s.remove());
  document.documentElement.removeAttribute('data-theme');
});

describe('the kept first frame', () => {
  it('is drawn again by the next start with the theme of <html> and the focused field', async () => {
    const html = await firstStart();
    expect(html).toContain('workspaceInput');
    document.documentElement.removeAttribute('data-theme');

    const root = freshRoot();
    expect(showSavedFrame(window)).toBe(true);
    expect(root.innerHTML).toBe(html);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.activeElement?.classList.contains('workspaceInput')).toBe(true);
  });

  it.each<[string, () => void]>([
    ['the language setting changed', () => localStorage.setItem('velmora.settings', '{"language":"fr"}')],
    ['the theme setting changed', () => localStorage.setItem('velmora.settings', '{"themeMode":"dark"}')],
    ['another workspace was used', () => localStorage.setItem('velmora.lastWorkspace', 'acme.velmora.test')],
    [
      'the system languages changed',
      () => void vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ru-RU']),
    ],
    [
      'the system turned dark',
      () => void vi.spyOn(window, 'matchMedia').mockReturnValue({ matches: true } as MediaQueryList),
    ],
    [
      'the page is another build',
      () => {
        // Marked a module only once in the document, so the test page does not try to load it.
        const s = document.createElement('script');
        s.type = 'text/plain';
        s.dataset.test = '';
        document.head.appendChild(s);
        s.setAttribute('src', '/assets/index-0badf00d.js');
        s.setAttribute('type', 'module');
      },
    ],
    ['this is another window', () => void (window.__VELMORA__ = { label: 'main' } as never)],
    ['the kept frame is unreadable', () => localStorage.setItem(SAVED_FRAME_STORE, '{"key":')],
  ])('is not drawn when %s', async (_what, change) => {
    await firstStart();
    change();
    const root = freshRoot();
    expect(showSavedFrame(window)).toBe(false);
    expect(root.innerHTML).toBe('');
  });

  it.each<[string, () => void]>([
    // The first start keeps its frame before the settings are first written.
    ['the settings were first written with their defaults', () => saveSettings({ ...DEFAULT_SETTINGS })],
    ['a setting it does not draw changed', () => saveSettings({ ...DEFAULT_SETTINGS, sound: false })],
  ])('is still drawn when %s', async (_what, change) => {
    localStorage.removeItem('velmora.settings');
    await firstStart();
    change();
    freshRoot();
    expect(showSavedFrame(window)).toBe(true);
  });

  it('never keeps typed text or a later step', async () => {
    render(login, { container: freshRoot() });
    await waitFor(() => expect(localStorage.getItem(SAVED_FRAME_STORE)).not.toBeNull());
    localStorage.removeItem(SAVED_FRAME_STORE);
    const field = document.querySelector('.workspaceInput') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'acme' } });
    expect(keepFrame(window, '.loginScreen[data-step="tenant"]')).toBe(false);
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(step()).toBe('login'));
    expect(keepFrame(window, '.loginScreen[data-step="tenant"]')).toBe(false);
    expect(localStorage.getItem(SAVED_FRAME_STORE)).toBeNull();
  });

  it.each<[string, (field: HTMLInputElement) => void]>([
    ['a click on Continue', () => fireEvent.click([...document.querySelectorAll('#root button')].at(-1)!)],
    ['Enter in the field', (field) => fireEvent.keyDown(field, { key: 'Enter' })],
  ])('hands the text typed into it and %s over to the live form', async (_what, press) => {
    await firstStart();
    const root = freshRoot();
    expect(showSavedFrame(window)).toBe(true);
    const drawn = root.querySelector('.workspaceInput') as HTMLInputElement;
    drawn.value = 'acme';
    press(drawn);
    expect(step()).toBe('tenant');

    render(login, { container: root });
    expect(root.querySelector('.workspaceInput')).not.toBe(drawn);
    await waitFor(() => expect(step()).toBe('login'));
    expect(root.querySelector('.workspaceRow')?.textContent).toBe('acme.velmora.test');
  });

  it.each([
    ['at once when no frame is kept', false],
    ['once the kept frame is painted', true],
  ])('lets the built page start its entry script %s', async (_when, kept) => {
    window.__velmoraEntry = '/assets/index-12345678.js';
    if (kept) await firstStart();
    freshRoot();
    const added: Node[] = [];
    vi.spyOn(document.head, 'appendChild').mockImplementation((n) => (added.push(n), n));
    let painted: FrameRequestCallback | null = null;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => ((painted = cb), 1));
    try {
      startPage(window, '/assets/index-12345678.js');
      expect(!!window.__velmoraDrawnFrame).toBe(kept);
      if (kept) {
        expect(added).toEqual([]);
        painted!(0);
        await new Promise((r) => setTimeout(r, 0));
      }
      expect(
        added.map((n) => [(n as HTMLScriptElement).type, (n as HTMLScriptElement).getAttribute('src')]),
      ).toEqual([['module', '/assets/index-12345678.js']]);
    } finally {
      delete window.__velmoraEntry;
      delete window.__velmoraDrawnFrame;
    }
  });
});
