// Typed telephone numbers: cleaning, classification by the Turkish numbering plan, display form.
// Shared by the dialer, the call actions, the call history and the call windows; the display
// form lives with the other presenters, which show numbers outside the calls too.
import { formatPhoneDisplay, textOrWarn as guard } from '../resources/presenters/phone';

export { formatPhoneDisplay };

export const EMERGENCY_NUMBERS: readonly string[] = ['112', '110', '155', '156', '158', '177'];
const SERVICE = /^118\d{2}$/;
const ALLOWED = /^[0-9+*#]{2,32}$/;
const NATIONAL = /^[2-58]\d{9}$/;

export type DialClass = 'emergency' | 'service' | 'national' | 'intl' | 'internal' | 'invalid';
export interface DialClassification {
  cls: DialClass;
  dial?: string;
}

export function sanitizeDialInput(value: unknown): string {
  if (!guard('sanitizeDialInput', value)) return '';
  return value.replace(/[\s\-().]/g, '');
}

export function filterDialChars(value: unknown): string {
  if (typeof value !== 'string') return '';
  const kept = value.replace(/[^0-9+*#]/g, '');
  const lead = kept.startsWith('+');
  return (lead ? '+' : '') + kept.replace(/\+/g, '');
}

function judgeInternational(rest: string): DialClassification {
  if (!/^\d{8,15}$/.test(rest) || rest.startsWith('0')) return { cls: 'invalid' };
  if (rest.startsWith('90')) {
    return NATIONAL.test(rest.slice(2)) ? { cls: 'national', dial: `+${rest}` } : { cls: 'invalid' };
  }
  return { cls: 'intl', dial: `+${rest}` };
}

export function classifyDialInput(value: unknown): DialClassification {
  if (!guard('classifyDialInput', value)) return { cls: 'invalid' };
  const text = sanitizeDialInput(value);
  if (text === '') return { cls: 'invalid' };
  if (EMERGENCY_NUMBERS.includes(text)) return { cls: 'emergency' };
  if (SERVICE.test(text)) return { cls: 'service', dial: text };
  if (text.startsWith('+')) return judgeInternational(text.slice(1));
  if (!ALLOWED.test(text)) return { cls: 'invalid' };
  if (text.startsWith('00')) return judgeInternational(text.slice(2));
  if (text.startsWith('0')) {
    const rest = text.slice(1);
    return /^\d+$/.test(rest) && NATIONAL.test(rest)
      ? { cls: 'national', dial: `+90${rest}` }
      : { cls: 'invalid' };
  }
  if (/^\d{10}$/.test(text) && NATIONAL.test(text)) return { cls: 'national', dial: `+90${text}` };
  if (/^\d{4}$/.test(text)) {
    const n = Number(text);
    return n >= 1000 && n <= 8999 ? { cls: 'internal', dial: text } : { cls: 'invalid' };
  }
  return { cls: 'invalid' };
}

/** An extension: four digits between 1000 and 8999. */
export function isExtension(value: string): boolean {
  return /^\d{4}$/.test(value) && Number(value) >= 1000 && Number(value) <= 8999;
}

// ITU-T Q.23 pairs: row frequency by key row, column frequency by key column.
const DTMF: Record<string, [number, number]> = {
  '1': [697, 1209],
  '2': [697, 1336],
  '3': [697, 1477],
  '4': [770, 1209],
  '5': [770, 1336],
  '6': [770, 1477],
  '7': [852, 1209],
  '8': [852, 1336],
  '9': [852, 1477],
  '*': [941, 1209],
  '0': [941, 1336],
  '#': [941, 1477],
};

export function dtmfPair(key: string): [number, number] | null {
  return DTMF[key] ?? null;
}

type AudioCtor = new () => AudioContext;
let keypadContext: AudioContext | null = null;

/** Plays the 45 ms local keypad tone of one key; every failure is silent. */
export function playDtmfTone(key: string, Ctor?: AudioCtor): void {
  const pair = dtmfPair(key);
  if (!pair) return;
  try {
    if (!keypadContext) {
      const C = Ctor ?? (globalThis as { AudioContext?: AudioCtor }).AudioContext;
      if (!C) return;
      keypadContext = new C();
    }
    const ctx = keypadContext;
    if (ctx.state !== 'running') ctx.resume().catch(() => {});
    const t0 = ctx.currentTime;
    const end = t0 + 0.045;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0, t0);
    gain.gain.linearRampToValueAtTime(0.16, t0 + 0.003);
    gain.gain.setValueAtTime(0.16, end - 0.008);
    gain.gain.linearRampToValueAtTime(0, end);
    gain.connect(ctx.destination);
    for (const freq of pair) {
      const osc = ctx.createOscillator();
      osc.frequency.value = freq;
      osc.connect(gain);
      osc.onended = () => {
        try {
          osc.disconnect();
        } catch {
          // already gone
        }
      };
      osc.start(t0);
      osc.stop(end);
    }
    setTimeout(() => {
      try {
        gain.disconnect();
      } catch {
        // already gone
      }
    }, 105);
  } catch {
    // a keypad tone is a courtesy; never let it break the key press
  }
}

/** Tests: forget the shared keypad context. */
export function resetKeypadContext(): void {
  keypadContext = null;
}
