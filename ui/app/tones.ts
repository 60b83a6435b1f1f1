// URLs of the call tones (written by tools/gen-tones.mjs, hashed and embedded by the build).
import busy from '../generated/tones/busy.wav';
import ringback from '../generated/tones/ringback.wav';
import ringtone from '../generated/tones/ringtone.wav';

export type ToneKind = 'ringtone' | 'ringback' | 'busy';

export const TONE_URLS: Readonly<Record<ToneKind, string>> = { ringtone, ringback, busy };
