// What every window's page does first: label, hardened unsubscription, version query,
// context-menu and hidden-window rules, settings restore, translations, then its screen.
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { currentLabel } from '../shell';
import { applyLanguage, initI18n } from '../resources/i18n';
import { reconcileSettingsFromMirror } from './settings';
import { CrashShield } from './CrashShield';
import { hardenUnlisten, onEvent } from './events';
import { MainWindowFrame } from './MainWindowFrame';
import '../chat';
import { loadAppVersion } from './version';
import { ThemeProvider } from '../resources/theme/ThemeProvider';
import { LoginScreen } from '../auth/LoginScreen';
import { SettingsWindow } from '../settings/SettingsWindow';
import { CallToast, CompactCallWindow, VideoCallWindow } from '../calls/windows';
import '../calls/tab/register';
import '../chat/nav-register';
import '../chat/dialogs/register';
import '../chat/tasks/register';
import '../media/register';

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

export function screenForLabel(label: string): ReactNode {
  switch (label) {
    case 'login':
      return (
        <ThemeProvider variant="dialog">
          <LoginScreen />
        </ThemeProvider>
      );
    case 'settings':
      return (
        <ThemeProvider variant="dialog">
          <SettingsWindow />
        </ThemeProvider>
      );
    // The call windows draw in the call palette, without a theme provider.
    case 'call-video':
      return <VideoCallWindow />;
    case 'call-compact':
      return <CompactCallWindow />;
    case 'call-toast':
      return <CallToast />;
    default:
      return (
        <ThemeProvider>
          <MainWindowFrame />
        </ThemeProvider>
      );
  }
}

export interface StartDeps {
  reconcile: () => Promise<unknown>;
  initI18n: () => Promise<unknown>;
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
  applyLanguage,
  render: renderIntoRoot,
};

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
  await waitAtMost(Promise.resolve().then(d.reconcile), RECONCILE_WAIT_MS);
  try {
    await d.initI18n();
  } catch (e) {
    // A window without its texts is still better than a blank one.
    console.error('[i18n] çeviriler başlatılamadı', e);
  }
  onEvent<Record<string, unknown> | null>('settings:changed', (changes) => {
    if (changes && typeof changes === 'object' && 'language' in changes) d.applyLanguage(changes.language);
  }).catch(() => {});
  d.render(<CrashShield label={label}>{screenForLabel(label)}</CrashShield>);
}
