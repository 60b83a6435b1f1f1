// An avatar whose online dot and status follow the person's live presence, falling back to what
// the row itself knows until the first presence snapshot names them.
import { Avatar, type AvatarProps } from '../../resources/components';
import { usePresenceOf } from '../../store';

export interface PresenceAvatarProps extends Omit<AvatarProps, 'online' | 'status'> {
  userId: string;
  fallbackOnline?: boolean;
  fallbackStatus?: string | null;
}

export function PresenceAvatar({ userId, fallbackOnline, fallbackStatus, ...avatar }: PresenceAvatarProps) {
  const presence = usePresenceOf(userId, { online: fallbackOnline, status: fallbackStatus });
  return <Avatar {...avatar} online={presence.online} status={presence.status} />;
}
