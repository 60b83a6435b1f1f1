// The header's lines: who is typing, and the peer's presence.
import { presenceState } from '../../resources/components';
import { translate } from '../../resources/i18n';
import { firstWord, lastSeenText, type DirectoryPerson } from '../../resources/presenters';
import type { Presence } from '../../store';

let lastTyping: {
  ids: readonly string[];
  directory: readonly DirectoryPerson[];
  isGroup: boolean;
  text: string;
} | null = null;

const sameIds = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

export function typingLabel(
  ids: readonly string[],
  directory: readonly DirectoryPerson[],
  isGroup: boolean,
): string {
  if (
    lastTyping &&
    lastTyping.directory === directory &&
    lastTyping.isGroup === isGroup &&
    sameIds(lastTyping.ids, ids)
  ) {
    return lastTyping.text;
  }
  let text = '';
  if (ids.length > 0) {
    if (!isGroup) text = translate('chat:typing.solo');
    else {
      const names = ids.map((id) => {
        const name = directory.find((p) => p.userId === id)?.name;
        return name ? firstWord(name) : translate('chat:typing.someone');
      });
      if (names.length === 1) text = translate('chat:typing.one', { ad: names[0] });
      else if (names.length === 2) text = translate('chat:typing.two', { ad1: names[0], ad2: names[1] });
      else text = translate('chat:typing.many', { ad1: names[0], ad2: names[1], count: names.length - 2 });
    }
  }
  lastTyping = { ids: [...ids], directory, isGroup, text };
  return text;
}

type PresenceLike = Pick<Presence, 'status' | 'lastSeen'> & { online?: boolean | null };

/**
 * The header's presence line. It names what the avatar's dot shows (`presenceState`), so a
 * colleague whose dot is busy or do-not-disturb never reads as plainly online.
 */
export function presenceLabel(
  p: PresenceLike,
  lastSeen: (iso: string | null) => string = lastSeenText,
): string {
  const state = presenceState(p);
  if (state === 'busy') return translate(p.status === 'dnd' ? 'chat:presence.dnd' : 'chat:presence.busy');
  const seen = p.online !== true && p.lastSeen ? lastSeen(p.lastSeen) : '';
  // Away is tested first: otherwise the away text with its last-seen tail could never appear.
  if (state === 'away') {
    const head = translate('chat:presence.away');
    return seen ? `${head} · ${translate('chat:presence.lastSeen', { zaman: seen })}` : head;
  }
  if (p.online === true) return translate('chat:presence.online');
  if (seen) return translate('chat:presence.lastSeen', { zaman: seen });
  return translate('chat:presence.offline');
}
