import { describe, expect, it } from 'vitest';
import { compareVersions, isNewerVersion, versionParts } from './versions';

describe('version comparison', () => {
  it.each([
    ['1.10.0', '1.9.9', 1],
    ['1.6.0+42', '1.6.0', 0],
    ['1.6.0-beta', '1.6.0', 0],
    ['1.6', '1.6.0', 0],
    [' 1.6.0 ', '1.6.0', 0],
    // A leading "v" is not a digit: the major part reads as 0.
    ['v1.6.0', '0.6.0', 0],
    ['1.5.0', '1.5.1', -1],
    ['2', '1.99.99', 1],
    ['1.x.3', '1.0.3', 0],
    ['', '0.0.0', 0],
  ])('%j against %j is %d', (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
    expect(isNewerVersion(a, b)).toBe(want > 0);
  });

  it('reads the leading digits of each part', () => {
    expect(versionParts('3.4rc1.7z')).toEqual([3, 4, 7]);
  });
});
