// The few palette values the shell's own screens draw with before any theme is mounted
// (the crash screens must not depend on the module that may have crashed).
export const SHELL_COLORS = {
  petrol200: '#9CC7CB',
  petrol500: '#178A93',
  petrol900: '#072A33',
  textOnDark: '#F2F8F8',
  callBgTop: '#05191F',
  callBgBottom: '#0A3F4A',
  callText: '#F2F8F8',
  callDim: '#9CC7CB',
  callCtrl: 'rgba(255,255,255,0.14)',
  callCtrlIcon: '#F2F8F8',
  callEnd: '#E5484D',
  callBorder: 'rgba(255,255,255,0.12)',
} as const;

export const FONT_STACK = "'Inter', -apple-system, 'SF Pro Text', 'Segoe UI', sans-serif";
