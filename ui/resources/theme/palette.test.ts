import { describe, expect, it } from 'vitest';
import {
  CALL_COLORS,
  DARK_DIALOG_THEME,
  DARK_THEME,
  LIGHT_THEME,
  PALETTE,
  isDnd,
  isDocumentHidden,
  presenceColor,
} from './palette';

const COLOUR = /^(#[0-9A-F]{6}|rgba\(\d+,\d+,\d+,(0|1|0?\.\d+)\)|transparent)$/;

describe('token sets', () => {
  it('have the same 33 keys and only valid colour texts', () => {
    for (const set of [LIGHT_THEME, DARK_THEME, DARK_DIALOG_THEME]) {
      expect(Object.keys(set).sort()).toEqual(Object.keys(LIGHT_THEME).sort());
      expect(Object.keys(set)).toHaveLength(33);
      for (const v of Object.values(set)) expect(v).toMatch(COLOUR);
    }
    expect(Object.keys(CALL_COLORS)).toHaveLength(21);
    for (const scale of Object.values(PALETTE))
      for (const v of Object.values(scale)) expect(v).toMatch(COLOUR);
  });

  it('differ between dark and dark dialog only in the window background', () => {
    const diff = Object.keys(DARK_THEME).filter(
      (k) => DARK_THEME[k as keyof typeof DARK_THEME] !== DARK_DIALOG_THEME[k as keyof typeof DARK_THEME],
    );
    expect(diff).toEqual(['win']);
    expect([DARK_THEME.win, DARK_DIALOG_THEME.win]).toEqual(['#0F1719', '#1E2A2D']);
  });
});

describe('presence helpers', () => {
  it.each([
    ['busy', 'danger'],
    ['dnd', 'danger'],
    ['available', 'online'],
    ['away', 'online'],
    [null, 'online'],
    [undefined, 'muted'],
    ['offline', 'muted'],
    ['', 'muted'],
  ] as const)('%j → %s', (status, token) => {
    expect(presenceColor(LIGHT_THEME, status)).toBe(LIGHT_THEME[token]);
    expect(presenceColor(DARK_THEME, status)).toBe(DARK_THEME[token]);
  });

  it('recognises do-not-disturb and hidden documents only', () => {
    expect([isDnd('dnd'), isDnd('busy'), isDnd(null)]).toEqual([true, false, false]);
    expect([isDocumentHidden('hidden'), isDocumentHidden('visible'), isDocumentHidden(undefined)]).toEqual([
      true,
      false,
      false,
    ]);
  });
});
