import { describe, expect, it, vi } from 'vitest';
import { classifyDialInput, filterDialChars, formatPhoneDisplay, sanitizeDialInput } from './phoneNumber';

describe('classifyDialInput', () => {
  it.each([
    ['0 (212) 000-00-00', 'national', '+902120000000'],
    ['+90 212 000 0000', 'national', '+902120000000'],
    ['+90 612 000 0000', 'invalid', undefined],
    ['+4900000000', 'intl', '+4900000000'],
    ['0090 212 0000000', 'national', '+902120000000'],
    ['000212', 'invalid', undefined],
    ['11800', 'service', '11800'],
    ['112', 'emergency', undefined],
    ['1234', 'internal', '1234'],
    ['0999', 'invalid', undefined],
    ['9000', 'invalid', undefined],
    ['2120000000', 'national', '+902120000000'],
    ['212000000', 'invalid', undefined],
    ['', 'invalid', undefined],
    ['+0123456789', 'invalid', undefined],
    ['12ab', 'invalid', undefined],
  ])('%s is %s', (input, cls, dial) => {
    const r = classifyDialInput(input);
    expect(r.cls).toBe(cls);
    expect(r.dial).toBe(dial);
  });
});

describe('display and cleaning', () => {
  it.each([
    ['+902120000000', '+90 212 000 00 00'],
    ['+4900000000', '+490 000 000 0'],
    ['1234', '1234'],
    [null, ''],
  ])('formatPhoneDisplay(%s) = %s', (input, shown) => expect(formatPhoneDisplay(input)).toBe(shown));

  it.each([
    ['+90+212-abc', '+90212'],
    ['12+3*#', '123*#'],
    ['', ''],
  ])('filterDialChars(%s) = %s', (input, out) => expect(filterDialChars(input)).toBe(out));

  it('answers empty for a non-text value and warns once per function', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(sanitizeDialInput(5)).toBe('');
    expect(sanitizeDialInput({})).toBe('');
    expect(formatPhoneDisplay(undefined)).toBe('');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('sanitizeDialInput: beklenmedik girdi tipi (number)');
    warn.mockRestore();
  });
});
