// The chat list's texts that a language decides: the last-message previews and the names the
// list makes up (the notebook, an unnamed group or chat). Each is kept with the way it was made,
// so a switch of language makes it again rather than leaving the old language on screen. A text
// that something else has replaced since is left alone.
import { initials, toChatItem, type ChatItem, type ConversationRecord } from '../../resources/presenters';

type Maker = () => string;

interface Made {
  text: string;
  make: Maker;
}

const previews = new Map<string, Made>();
const names = new Map<string, Made>();

function keep(table: Map<string, Made>, convId: string, make: Maker): string {
  const text = make();
  table.set(convId, { text, make });
  return text;
}

/** A conversation's preview line, made now and again after every switch of language. */
export function madePreview(convId: string, make: Maker): string {
  return keep(previews, convId, make);
}

/** The list item of a server record, with its preview and name kept for a switch of language. */
export function localizedChatItem(conv: ConversationRecord, myUserId: string): ChatItem {
  const item = toChatItem(conv, myUserId);
  previews.set(conv.id, { text: item.last, make: () => toChatItem(conv, myUserId).last });
  names.set(conv.id, { text: item.name, make: () => toChatItem(conv, myUserId).name });
  return item;
}

function remade(table: Map<string, Made>, convId: string, current: string): string | null {
  const made = table.get(convId);
  if (!made || made.text !== current) return null;
  const text = made.make();
  made.text = text;
  return text === current ? null : text;
}

/** The list with every kept text made again in the language in force; the same list when none changed. */
export function remakeChatTexts(chats: ChatItem[]): ChatItem[] {
  let changed = false;
  const next = chats.map((chat) => {
    const last = remade(previews, chat.id, chat.last);
    const name = remade(names, chat.id, chat.name);
    if (last === null && name === null) return chat;
    changed = true;
    const out: ChatItem = { ...chat };
    if (last !== null) out.last = last;
    if (name !== null) {
      out.name = name;
      out.initials = initials(name);
    }
    return out;
  });
  return changed ? next : chats;
}

/** Sign-out: nothing of the last user's conversations stays. */
export function forgetChatTexts(): void {
  previews.clear();
  names.clear();
}
