import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isValidElement, type ReactElement, type ReactNode } from 'react';
import { createFakeHub, listenerRegistry, setTransport, type FakeHub } from '../shell';
import { CrashShield } from '../app/CrashShield';
import { MainWindowFrame } from './MainWindowFrame';
import {
  allowsTextMenu,
  installContextMenuRule,
  installHiddenClass,
  screenForLabel,
  startWindow,
} from './startup';
import { ThemeProvider } from '../resources/theme/ThemeProvider';

let hub: FakeHub;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  hub = createFakeHub();
});
afterEach(() => vi.useRealTimers());

function deps(over: Partial<Parameters<typeof startWindow>[0]> = {}) {
  const log: string[] = [];
  const rendered: ReactNode[] = [];
  return {
    log,
    rendered,
    d: {
      reconcile: async () => void log.push('reconcile'),
      initI18n: async () => void log.push('i18n'),
      applyLanguage: (l: unknown) => void log.push(`language:${String(l)}`),
      render: (node: ReactNode) => {
        log.push('render');
        rendered.push(node);
      },
      ...over,
    },
  };
}

describe('startWindow', () => {
  it('renders after 1.5 s when the reconcile is slow; the reconcile still lands later', async () => {
    setTransport(hub.window('main'));
    const { d, log } = deps({
      reconcile: () =>
        new Promise<void>((r) =>
          setTimeout(() => {
            localStorage.setItem('velmora.settings', '{"language":"ru"}');
            r();
          }, 3_000),
        ),
    });
    const started = startWindow(d);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await started;
    expect(log).toEqual(['i18n', 'render']);
    expect(localStorage.getItem('velmora.settings')).toBeNull();
    await vi.advanceTimersByTimeAsync(1_500);
    expect(localStorage.getItem('velmora.settings')).toBe('{"language":"ru"}');
    // The version query was started (once per page) without holding up the start.
    await vi.waitFor(() => expect(hub.callsOf('plugin:app|version')).toHaveLength(1));
  });

  it.each([
    ['a quick reconcile', async () => {}],
    ['a failing reconcile', async () => Promise.reject(new Error('settings_get failed'))],
    [
      'a reconcile that throws at once',
      () => {
        throw new Error('sync');
      },
    ],
  ])('does not wait the full 1.5 s for %s', async (_name, reconcile) => {
    setTransport(hub.window('settings'));
    const { d, log } = deps({ reconcile });
    const t0 = Date.now();
    await startWindow(d);
    expect(Date.now() - t0).toBeLessThan(1_500);
    expect(log).toEqual(['i18n', 'render']);
  });

  it('hardens unsubscription, shields the screen and follows language changes', async () => {
    setTransport(hub.window('call-toast'));
    const { d, log, rendered } = deps();
    await startWindow(d);
    await hub.flush();
    expect(listenerRegistry().__velmoraUnlistenShim).toBe(true);
    const root = rendered[0] as ReactElement<{ label: string }>;
    expect(root.type).toBe(CrashShield);
    expect(root.props.label).toBe('call-toast');

    hub.emit('settings:changed', { themeMode: 'dark' });
    hub.emit('settings:changed', { language: 'en' });
    await hub.flush();
    expect(log).toEqual(['reconcile', 'i18n', 'render', 'language:en']);
  });

  it('still renders when the translations fail to start', async () => {
    setTransport(hub.window('main'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { d, log } = deps({ initI18n: () => Promise.reject(new Error('no tables')) });
    await startWindow(d);
    expect(log).toEqual(['reconcile', 'render']);
  });
});

describe('screenForLabel', () => {
  // The screen and the theme around it: main and unknown labels the app variant, login and
  // settings the dialog variant, the call windows none.
  const describeScreen = (el: Awaited<ReturnType<typeof screenForLabel>>) => {
    if (!isValidElement(el)) return null;
    if (el.type !== ThemeProvider) return { theme: null, screen: el.type };
    const props = el.props as { variant?: string; children: ReactNode };
    const child = props.children;
    return { theme: props.variant ?? 'app', screen: isValidElement(child) ? child.type : null };
  };

  it.each(['main', 'unknown', ''])('label %o shows the main window frame in the app theme', async (label) => {
    expect(describeScreen(await screenForLabel(label))).toEqual({ theme: 'app', screen: MainWindowFrame });
  });

  it.each([
    ['login', 'dialog'],
    ['settings', 'dialog'],
    ['call-compact', null],
    ['call-video', null],
    ['call-toast', null],
  ])('label %s has its own screen (theme %s)', async (label, theme) => {
    const d = describeScreen(await screenForLabel(label));
    expect(d?.theme).toBe(theme);
    expect(d?.screen).not.toBe(MainWindowFrame);
  });
});

describe('a screen whose code fails to load', () => {
  afterEach(() => {
    vi.doUnmock('../calls/windows/CallToast');
    vi.resetModules();
  });

  it('is rendered inside the crash shield as an error the shield catches', async () => {
    vi.resetModules();
    vi.doMock('../calls/windows/CallToast', () => {
      throw new Error('chunk missing');
    });
    const { startWindow: start } = await import('./startup');
    const { CrashShield: Shield } = await import('../app/CrashShield');
    // The fresh module graph has its own shell; the window's transport goes to that one.
    const shell = await import('../shell');
    shell.setTransport(shell.createFakeHub().window('call-toast'));
    const { d, log, rendered } = deps();
    await start(d);
    expect(log).toEqual(['reconcile', 'i18n', 'render']);
    const root = rendered[0] as ReactElement<{ label: string; children: ReactElement<{ error: unknown }> }>;
    expect(root.type).toBe(Shield);
    expect(root.props.label).toBe('call-toast');
    const Failed = root.props.children.type as (p: { error: unknown }) => never;
    // The test runner wraps the factory's error in its own; any throw reaches the shield.
    expect(() => Failed(root.props.children.props)).toThrow();
  });
});

describe('page rules', () => {
  it.each([
    ['<p id="t">message text</p>', false],
    ['<input id="t">', true],
    ['<textarea id="t"></textarea>', true],
    ['<div contenteditable=""><b id="t">x</b></div>', true],
    ['<div contenteditable="true"><span><i id="t">x</i></span></div>', true],
    ['<div contenteditable="false"><b id="t">x</b></div>', false],
    ['<label><input><span id="t">beside</span></label>', false],
  ])('context menu on %s: system menu %s', (html, allowed) => {
    document.body.innerHTML = html;
    const target = document.getElementById('t')!;
    expect(allowsTextMenu(target)).toBe(allowed);
    expect(allowsTextMenu(target.firstChild ?? target)).toBe(allowed);
  });

  it('suppresses the page menu through the document listener', () => {
    installContextMenuRule(document);
    document.body.innerHTML = '<p id="p">x</p><textarea id="a"></textarea>';
    const fire = (id: string) =>
      document
        .getElementById(id)!
        .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(fire('p')).toBe(false);
    expect(fire('a')).toBe(true);
  });

  it('marks the root element while the page is hidden', () => {
    let state = 'hidden';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state as DocumentVisibilityState);
    installHiddenClass(document);
    expect(document.documentElement.classList.contains('appHidden')).toBe(true);
    state = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(document.documentElement.classList.contains('appHidden')).toBe(false);
  });
});
