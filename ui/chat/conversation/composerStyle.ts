// The composer's plain icon buttons, shared by its input row and its banners.
import type { CSSProperties } from 'react';
import type { ThemeTokens } from '../../resources/theme';

export function iconButtonStyle(tokens: ThemeTokens): CSSProperties {
  return {
    width: 34,
    height: 34,
    border: 'none',
    background: 'none',
    cursor: 'pointer',
    color: tokens.text2,
    borderRadius: 8,
  };
}
