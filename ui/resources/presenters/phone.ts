// The display form of a telephone number, and the input check the number helpers share.

const warned = new Set<string>();

// A non-text input means a caller drifted from the contract: say so once, answer empty.
export function textOrWarn(fn: string, value: unknown, quietNullish = false): value is string {
  if (typeof value === 'string') return true;
  if (quietNullish && (value === null || value === undefined)) return false;
  if (!warned.has(fn)) {
    warned.add(fn);
    const type = value === null ? 'null' : typeof value;
    console.warn(
      `[phoneNumber] ${fn}: beklenmedik girdi tipi (${type}) — güvenli boş dönüş (kontrat drift sinyali)`,
    );
  }
  return false;
}

function groups(digits: string, sizes: number[]): string {
  const out: string[] = [];
  let at = 0;
  for (const size of sizes) {
    if (at >= digits.length) break;
    out.push(digits.slice(at, at + size));
    at += size;
  }
  return out.join(' ');
}

export function formatPhoneDisplay(value: unknown): string {
  if (!textOrWarn('formatPhoneDisplay', value, true)) return '';
  if (!value.startsWith('+')) return value;
  const digits = value.slice(1).replace(/\D/g, '');
  if (/^90\d{10}$/.test(digits)) return `+90 ${groups(digits.slice(2), [3, 3, 2, 2])}`;
  const threes = digits.match(/.{1,3}/g) ?? [];
  return `+${threes.join(' ')}`;
}
