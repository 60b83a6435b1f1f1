// Display names of the people a task names: the user, the conversation's members, the directory
// and, in a direct conversation, the peer.
import { translate } from '../../resources/i18n';
import type { ChatItem, DirectoryPerson } from '../../resources/presenters';
import type { GroupMember } from '../../store';

export interface NameSources {
  meId: string | null | undefined;
  chat: Pick<ChatItem, 'group' | 'peerUserId' | 'name'> | null | undefined;
  members: readonly GroupMember[] | undefined;
  directory: readonly DirectoryPerson[];
}

/** The person's name, or "" when no source knows them. */
export function personName(userId: string, src: NameSources): string {
  const member = src.members?.find((m) => m.userId === userId);
  const memberName = typeof member?.name === 'string' ? member.name : '';
  if (memberName) return memberName;
  const person = src.directory.find((p) => p.userId === userId);
  if (person?.name) return person.name;
  if (src.chat && !src.chat.group && src.chat.peerUserId === userId) return src.chat.name ?? '';
  return '';
}

export function assigneeName(userId: string | null | undefined, src: NameSources): string {
  if (!userId) return translate('chat:tasks.unassigned');
  if (userId === src.meId) return translate('chat:tasks.me');
  return personName(userId, src);
}
