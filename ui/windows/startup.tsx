// What every window's page does first: label, hardened unsubscription, version query,
// context-menu and hidden-window rules, settings restore, translations, then its screen.
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { currentLabel } from '../shell';
import {
  applyLanguage,
  completeTables,
  initI18n,
  preloadLanguage,
  type FirstTables,
} from '../resources/i18n';
import { reconcileSettingsFromMirror } from '../prefs/settings';
import { CrashShield } from '../app/CrashShield';
import { hardenUnlisten, onEvent } from '../shell/events';
import { loadAppVersion } from '../app/version';
import { listenKeptOnClose } from '../app/keptOnClose';
import { ThemeProvider } from '../resources/theme/ThemeProvider';

export const RECONCILE_WAIT_MS = 1_500;

function isElement(node: unknown): node is Element {
  return !!node && (node as Node).nodeType === 1;
}

/** The system's text menu belongs to text fields and editable areas only. */
export function allowsTextMenu(target: EventTarget | null): boolean {
  let el: Element | null = isElement(target) ? target : ((target as Node | null)?.parentElement ?? null);
  for (; el; el = el.parentElement) {
    const tag = el.tagName.toLowerCase();
    if (tag === 'input' || tag === 'textarea') return true;
    const editable = el.getAttribute('contenteditable');
    if (editable === '' || editable === 'true') return true;
  }
  return false;
}

export function installContextMenuRule(doc: Document): void {
  doc.addEventListener('contextmenu', (e) => {
    if (!allowsTextMenu(e.target)) e.preventDefault();
  });
}

/** Lets the style sheet pause animations while the window is hidden. */
export function installHiddenClass(doc: Document): void {
  const apply = () => doc.documentElement.classList.toggle('appHidden', doc.visibilityState === 'hidden');
  doc.addEventListener('visibilitychange', apply);
  apply();
}

// Each window loads the code of its own screen only: the login and call windows never parse
// the store or the conversation views.
export async function screenForLabel(label: string): Promise<ReactNode> {
  switch (label) {
    case 'login': {
      const { LoginScreen } = await import('../auth/LoginScreen');
      return (
        <ThemeProvider variant="dialog">
          <LoginScreen />
        </ThemeProvider>
      );
    }
    case 'settings': {
      const { SettingsWindow } = await import('../settings/SettingsWindow');
      return (
        <ThemeProvider variant="dialog">
          <SettingsWindow />
        </ThemeProvider>
      );
    }
    // The call windows draw in the call palette, without a theme provider.
    case 'call-video': {
      const { VideoCallWindow } = await import('../calls/windows/VideoCallWindow');
      return <VideoCallWindow />;
    }
    case 'call-compact': {
      const { CompactCallWindow } = await import('../calls/windows/CompactCallWindow');
      return <CompactCallWindow />;
    }
    case 'call-toast': {
      const { CallToast } = await import('../calls/windows/CallToast');
      return <CallToast />;
    }
    default: {
      const { MainWindowFrame } = await import('./mainScreen');
      return (
        <ThemeProvider>
          <MainWindowFrame />
        </ThemeProvider>
      );
    }
  }
}

/** Stands in for a screen whose code failed to load, so the crash shield handles it like a render error. */
function LoadFailed({ error }: { error: unknown }): never {
  throw error;
}

export interface StartDeps {
  reconcile: () => Promise<unknown>;
  initI18n: (part?: FirstTables) => Promise<unknown>;
  completeTables: () => Promise<unknown>;
  applyLanguage: (language: unknown) => unknown;
  render: (screen: ReactNode) => void;
}

function renderIntoRoot(screen: ReactNode): void {
  const el = document.getElementById('root');
  if (!el) throw new Error('page has no #root element');
  // The crash shield writes its own line for every caught render error.
  createRoot(el, { onCaughtError: () => {} }).render(screen);
}

const defaultDeps: StartDeps = {
  reconcile: reconcileSettingsFromMirror,
  initI18n,
  completeTables,
  applyLanguage,
  render: renderIntoRoot,
};

// The sign-in window draws from a small part of the tables; the rest waits for its first frame.
function firstTablesFor(label: string): FirstTables {
  return label === 'login' ? 'login' : 'all';
}

function afterFirstFrame(run: () => void): void {
  if (typeof requestAnimationFrame !== 'function') return void setTimeout(run, 0);
  requestAnimationFrame(() => setTimeout(run, 0));
}

function waitAtMost(work: Promise<unknown>, ms: number): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    // A failed reconcile counts as ended; a slow one goes on and still writes its results.
    work.then(
      () => (clearTimeout(timer), resolve()),
      () => (clearTimeout(timer), resolve()),
    );
  });
}

export async function startWindow(deps: Partial<StartDeps> = {}): Promise<void> {
  const d = { ...defaultDeps, ...deps };
  const label = currentLabel();
  hardenUnlisten(window);
  void loadAppVersion();
  installContextMenuRule(document);
  installHiddenClass(document);
  // The screen's code loads while the settings and translations are restored; it is shown after them.
  const screen = screenForLabel(label).catch((error: unknown) => <LoadFailed error={error} />);
  const tables = firstTablesFor(label);
  preloadLanguage(tables);
  await waitAtMost(Promise.resolve().then(d.reconcile), RECONCILE_WAIT_MS);
  try {
    await d.initI18n(tables);
  } catch (e) {
    // A window without its texts is still better than a blank one.
    console.error('[i18n] çeviriler başlatılamadı', e);
  }
  onEvent<Record<string, unknown> | null>('settings:changed', (changes) => {
    if (changes && typeof changes === 'object' && 'language' in changes) d.applyLanguage(changes.language);
  }).catch(() => {});
  listenKeptOnClose().catch(() => {});
  d.render(<CrashShield label={label}>{await screen}</CrashShield>);
  if (tables !== 'all') afterFirstFrame(() => void d.completeTables());
}
