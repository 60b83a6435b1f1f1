// Colour scales, the three token sets and the fixed palettes every window draws with.

export const PALETTE = {
  petrol: {
    50: '#EAF4F5',
    200: '#9CC7CB',
    300: '#6BAAB0',
    500: '#178A93',
    600: '#116E77',
    700: '#0E5361',
    800: '#0A3F4A',
    900: '#072A33',
  },
  amber: { 300: '#EFBE6B', 400: '#ECB258', 500: '#E8A33D', 900: '#412402' },
  neutral: {
    0: '#FFFFFF',
    50: '#F5F7F7',
    100: '#EDF1F1',
    200: '#DDE4E5',
    400: '#9AA6A8',
    600: '#5C6B6E',
    900: '#1A2528',
    950: '#0F1719',
  },
  green: { 400: '#4CBF8B', 500: '#2E9E6B' },
  red: { 400: '#E36B6B', 500: '#D64545' },
} as const;

const { petrol, amber, neutral, green, red } = PALETTE;

export interface ThemeTokens {
  win: string;
  panel: string;
  chat: string;
  surface: string;
  input: string;
  text: string;
  text2: string;
  muted: string;
  brand: string;
  brandSubtle: string;
  onBrand: string;
  border: string;
  online: string;
  away: string;
  ok: string;
  danger: string;
  sentBg: string;
  sentText: string;
  sentMeta: string;
  recvBg: string;
  recvBorder: string;
  recvText: string;
  recvMeta: string;
  rowHover: string;
  rowActive: string;
  toolBg: string;
  dateChip: string;
  dateChipText: string;
  readTick: string;
  readTickOnSurface: string;
  link: string;
  linkOnBrand: string;
  desk: string;
}

export const LIGHT_THEME: Readonly<ThemeTokens> = Object.freeze({
  win: neutral[0],
  panel: neutral[50],
  chat: '#F0F3F4',
  surface: neutral[0],
  input: neutral[100],
  text: neutral[900],
  text2: neutral[600],
  muted: neutral[400],
  brand: petrol[700],
  brandSubtle: petrol[50],
  onBrand: '#F2F8F8',
  border: neutral[200],
  online: green[500],
  away: amber[500],
  ok: green[500],
  danger: red[500],
  sentBg: petrol[700],
  sentText: '#F2F8F8',
  sentMeta: petrol[200],
  recvBg: neutral[0],
  recvBorder: neutral[200],
  recvText: neutral[900],
  recvMeta: neutral[400],
  rowHover: neutral[100],
  rowActive: petrol[50],
  toolBg: neutral[0],
  dateChip: '#DDE7E8',
  dateChipText: neutral[600],
  readTick: '#6FF0FA',
  readTickOnSurface: petrol[600],
  link: petrol[600],
  linkOnBrand: '#9CE0E6',
  desk: '#DEE5E5',
});

export const DARK_THEME: Readonly<ThemeTokens> = Object.freeze({
  win: neutral[950],
  panel: '#141E21',
  chat: '#0C1315',
  surface: '#1E2A2D',
  input: '#1A2528',
  text: '#ECF1F1',
  text2: '#A7B4B6',
  muted: '#6E7C7E',
  brand: petrol[500],
  brandSubtle: '#0E2E33',
  onBrand: '#EAF6F7',
  border: '#263335',
  online: green[400],
  away: amber[400],
  ok: green[400],
  danger: red[400],
  sentBg: petrol[600],
  sentText: '#EAF6F7',
  sentMeta: '#8FC6CB',
  recvBg: '#1E2A2D',
  recvBorder: 'transparent',
  recvText: '#ECF1F1',
  recvMeta: '#6E7C7E',
  rowHover: '#1A2528',
  rowActive: '#0E2E33',
  toolBg: '#263335',
  dateChip: '#1E2A2D',
  dateChipText: '#A7B4B6',
  readTick: '#9FF7FC',
  readTickOnSurface: '#9CE0E6',
  link: petrol[300],
  linkOnBrand: '#9CE0E6',
  desk: '#0A1214',
});

// The login and settings windows sit on a lighter dark background than the main window.
export const DARK_DIALOG_THEME: Readonly<ThemeTokens> = Object.freeze({ ...DARK_THEME, win: '#1E2A2D' });

export const RAIL_COLORS = Object.freeze({
  bg: '#072A33',
  icon: '#6BAAB0',
  active: '#F2F8F8',
  activeBg: 'rgba(255,255,255,0.12)',
  logo: '#7FC4C9',
});

export const CALL_COLORS = Object.freeze({
  bgTop: '#05191F',
  bgBottom: petrol[800],
  text: '#F2F8F8',
  dim: petrol[200],
  ctrl: 'rgba(255,255,255,0.14)',
  ctrlIcon: '#F2F8F8',
  ctrlActive: '#F2F8F8',
  ctrlActiveIcon: petrol[800],
  end: '#E5484D',
  accept: green[500],
  win: '#0B2229',
  popover: '#0E2A33',
  border: 'rgba(255,255,255,0.12)',
  pipBorder: 'rgba(255,255,255,0.25)',
  reconnectingBg: amber[500],
  reconnectingText: amber[900],
  qualityPoorText: amber[300],
  peerMuteBadgeBg: 'rgba(6,26,32,0.92)',
  peerMuteBadgeIcon: '#FF8F8A',
  shareBandBg: 'rgba(14,83,97,0.92)',
  shareBandText: '#FFFFFF',
});

export const SNOOZE_BADGE_COLORS = Object.freeze({ bg: amber[500], onBg: amber[900] });

export const FONT_STACK = "'Inter', -apple-system, 'SF Pro Text', 'Segoe UI', sans-serif";

export const SCRIM_COLOR = 'rgba(7,42,51,0.5)';

export const APP_HIDDEN_CLASS = 'appHidden';

export type PresenceStatus = string | null | undefined;

export function presenceColor(t: ThemeTokens, status: PresenceStatus): string {
  if (status === 'busy' || status === 'dnd') return t.danger;
  if (status === null || status === 'available' || status === 'away') return t.online;
  return t.muted;
}

export function isDnd(status: PresenceStatus): boolean {
  return status === 'dnd';
}

export function isDocumentHidden(state: string | undefined): boolean {
  return state === 'hidden';
}
