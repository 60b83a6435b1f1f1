export * from './palette';
export { ThemeProvider, useTheme, resolveDark, tokensFor, THEME_MODE_EVENT } from './ThemeProvider';
export type { ThemeContextValue, ThemeMode, ThemeVariant } from './ThemeProvider';
