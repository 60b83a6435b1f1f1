// Plays a call tone that a call window could not play itself, while the call still calls for it.
import { useEffect, useState } from 'react';
import { useAppStore } from '../../store';
import { onEvent, unlistenSafe } from '../events';
import { TONE_URLS } from '../tones';
import { derivedTone, type ToneKind } from './rules';

const KINDS: readonly ToneKind[] = ['ringtone', 'ringback', 'busy'];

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
  useEffect(() => {
    if (!tone || typeof Audio === 'undefined') return;
    const audio = new Audio(TONE_URLS[tone]);
    audio.loop = true;
    audio.play().catch(() => {});
    return () => audio.pause();
  }, [tone]);
  return null;
}
