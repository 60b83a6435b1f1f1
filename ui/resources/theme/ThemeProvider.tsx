// Decides light or dark per window, hands the tokens down and keeps every window on one mode.
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import { emitEvent, onEvent, unlistenSafe } from '../../shell/events';
import { installTooltips } from '../components/tooltips';
import { loadSettings, saveSettings } from '../../prefs/settings';
import { DARK_DIALOG_THEME, DARK_THEME, LIGHT_THEME, type ThemeTokens } from './palette';

export type ThemeMode = 'light' | 'dark' | 'system';
export type ThemeVariant = 'app' | 'dialog';

export interface ThemeContextValue {
  t: ThemeTokens;
  dark: boolean;
  mode: string;
  setMode: (mode: ThemeMode) => void;
}

export const THEME_MODE_EVENT = 'theme:mode';
const DARK_QUERY = '(prefers-color-scheme: dark)';

const ThemeContext = createContext<ThemeContextValue | null>(null);

// One media query object per window, shared by every provider in it.
let sharedQuery: MediaQueryList | null | undefined;
function darkQuery(): MediaQueryList | null {
  if (sharedQuery === undefined) {
    sharedQuery =
      typeof window !== 'undefined' && typeof window.matchMedia === 'function'
        ? window.matchMedia(DARK_QUERY)
        : null;
  }
  return sharedQuery;
}

export function resolveDark(mode: string, osDark: boolean): boolean {
  return mode === 'dark' || (mode === 'system' && osDark);
}

export function tokensFor(dark: boolean, variant: ThemeVariant): ThemeTokens {
  if (!dark) return LIGHT_THEME;
  return variant === 'dialog' ? DARK_DIALOG_THEME : DARK_THEME;
}

function applyRoot(t: ThemeTokens, dark: boolean): void {
  const root = document.documentElement;
  root.style.setProperty('--row-hover', t.rowHover);
  root.style.setProperty('--input', t.input);
  root.style.setProperty('--muted', t.muted);
  root.style.setProperty('--scrollbar', dark ? '#2B383B' : '#C3CDCE');
  root.style.setProperty('--focus', t.brand);
  // The text fields of the style sheet (`.field`) draw from these.
  root.style.setProperty('--text', t.text);
  root.style.setProperty('--border', t.border);
  root.style.setProperty('--danger', t.danger);
  // Tooltips stand out from the window: dark in the light theme, the pop-up fill in the dark one.
  root.style.setProperty('--tip-bg', dark ? t.toolBg : t.text);
  root.style.setProperty('--tip-text', dark ? t.text : t.win);
  root.style.setProperty('--tip-border', dark ? t.border : 'transparent');
  root.setAttribute('data-theme', dark ? 'dark' : 'light');
}

export function ThemeProvider({
  children,
  variant = 'app',
}: {
  children?: ReactNode;
  variant?: ThemeVariant;
}) {
  const [mode, setModeState] = useState<string>(() => String(loadSettings().themeMode));
  const [osDark, setOsDark] = useState<boolean>(() => darkQuery()?.matches ?? false);

  useEffect(() => {
    const mq = darkQuery();
    if (!mq) return;
    const onChange = (e: MediaQueryListEvent) => setOsDark(e.matches);
    setOsDark(mq.matches);
    mq.addEventListener('change', onChange);
    return () => mq.removeEventListener('change', onChange);
  }, []);

  // The window's tooltips take these colours; every themed window gets them.
  useEffect(() => installTooltips(), []);

  useEffect(() => {
    const sub = onEvent<{ mode?: unknown }>(THEME_MODE_EVENT, (payload) => {
      if (payload && typeof payload.mode === 'string') setModeState(payload.mode);
    });
    sub.catch(() => {});
    return () => unlistenSafe(sub);
  }, []);

  const dark = resolveDark(mode, osDark);
  const t = tokensFor(dark, variant);

  useLayoutEffect(() => applyRoot(t, dark), [t, dark]);

  const value = useMemo<ThemeContextValue>(
    () => ({
      t,
      dark,
      mode,
      setMode: (next: ThemeMode) => {
        setModeState(next);
        saveSettings({ ...loadSettings(), themeMode: next });
        // A failed emit is ignored: the other windows read the stored mode when they next mount.
        try {
          Promise.resolve(emitEvent(THEME_MODE_EVENT, { mode: next }) as unknown).catch(() => {});
        } catch {
          /* ignored, as above */
        }
      },
    }),
    [t, dark, mode],
  );

  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const ctx = useContext(ThemeContext);
  if (!ctx) throw new Error('useTheme, ThemeProvider içinde kullanılmalı');
  return ctx;
}
