// Which presence dot an avatar shows, from the connection flag and the chosen status.

export type PresenceDotState = 'away' | 'offline' | 'busy' | 'unknown' | 'online' | null;

export function presenceState({
  online,
  status,
}: {
  online?: boolean | null;
  status?: string | null;
}): PresenceDotState {
  if (status === 'away') return 'away';
  if (online === false) return 'offline';
  if (status === 'busy' || status === 'dnd') return 'busy';
  if (typeof status === 'string' && status !== '' && status !== 'available') return 'unknown';
  if (status === 'available' || online === true) return 'online';
  return null;
}
