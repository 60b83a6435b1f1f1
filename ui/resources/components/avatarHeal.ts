// Heals broken avatars: a failed image load of a person's or group's picture refreshes the
// records that carry the addresses (they may have expired), with growing pauses so that a
// picture that stays broken does not keep the server busy.
export type AvatarKind = 'person' | 'group';

export const HEAL_WAITS_MS = [60_000, 300_000, 1_800_000] as const;

interface HealState {
  handler: (() => Promise<void>) | null;
  inFlight: boolean;
  nextAllowedAt: number;
  strikes: number;
  failedSinceHeal: boolean;
}

const states = new Map<AvatarKind, HealState>();

function stateOf(kind: AvatarKind): HealState {
  let s = states.get(kind);
  if (!s) {
    s = { handler: null, inFlight: false, nextAllowedAt: 0, strikes: 0, failedSinceHeal: false };
    states.set(kind, s);
  }
  return s;
}

export function registerAvatarHeal(kind: AvatarKind, handler: () => Promise<void>): void {
  stateOf(kind).handler = handler;
}

/** Answers whether a heal was started. */
export function reportAvatarFailure(kind: AvatarKind, now: number = Date.now()): boolean {
  const s = stateOf(kind);
  if (!s.handler || s.inFlight || now < s.nextAllowedAt) {
    s.failedSinceHeal = true;
    return false;
  }
  s.strikes = Math.min(s.strikes + 1, HEAL_WAITS_MS.length);
  s.nextAllowedAt = now + HEAL_WAITS_MS[s.strikes - 1];
  s.failedSinceHeal = false;
  s.inFlight = true;
  const handler = s.handler;
  void (async () => {
    try {
      await handler();
    } catch {
      // The next failure after the wait tries again.
    } finally {
      s.inFlight = false;
    }
  })();
  return true;
}

export function reportAvatarLoaded(kind: AvatarKind): void {
  const s = states.get(kind);
  if (s && !s.failedSinceHeal) s.strikes = 0;
}

/** Forgets every heal state (tests). */
export function resetAvatarHeal(): void {
  states.clear();
}
