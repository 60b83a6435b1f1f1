// Plays a call tone that a call window could not play itself, while the call still calls for it.
import { useEffect, useState } from 'react';
import { useAppStore } from '../../store';
import { onEvent, unlistenSafe } from '../../shell/events';
import { markToneFallbackHost, useTone } from '../../calls/tones';
import { derivedTone, type ToneKind } from './rules';

const KINDS: readonly ToneKind[] = ['ringtone', 'ringback', 'busy'];

markToneFallbackHost();

export function ToneFallbackHost() {
  const [requested, setRequested] = useState<ToneKind | null>(null);
  useEffect(() => {
    const sub = onEvent<{ kind?: unknown }>('tone:fallback', (p) => {
      const kind = p?.kind;
      setRequested(KINDS.includes(kind as ToneKind) ? (kind as ToneKind) : null);
    });
    return () => unlistenSafe(sub);
  }, []);
  const tone = useAppStore((s) => derivedTone(requested, s));
  // A request the call no longer calls for is dropped, so a later ring does not revive it.
  useEffect(() => {
    if (requested && !tone) setRequested(null);
  }, [requested, tone]);
  useTone(tone);
  return null;
}
