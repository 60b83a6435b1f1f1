// What reply and forward hand to the store for a message: a message without a sequence is not
// known to the server, so the reply names no message and forward sends its text.
import type { MessageView } from '../../resources/presenters';
import type { AppFields } from '../../store';
import { messageLabel } from '../shared/messageLabel';

export function replyTarget(
  m: MessageView,
  chatName: string,
  you: string,
): NonNullable<AppFields['replyTo']> {
  const reply = { name: m.in ? m.who || chatName : you, text: messageLabel(m) };
  return (typeof m.seq === 'number' ? { ...reply, msgId: m.id } : reply) as NonNullable<AppFields['replyTo']>;
}

export function forwardPayload(m: MessageView): AppFields['forwardPayload'] {
  if (typeof m.seq === 'number') return { srcMsgId: m.id, label: messageLabel(m) };
  if (m.text) return { text: m.text, label: m.text };
  return null;
}
