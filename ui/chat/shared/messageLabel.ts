// The one-line text that stands for a message in replies, forwards and task origins.
import { translate } from '../../resources/i18n';
import type { MessageView } from '../../resources/presenters';

export function messageLabel(m: Pick<MessageView, 'text' | 'file' | 'img'>): string {
  if (m.text) return m.text;
  if (m.file?.voice) return translate('chat:msgLabel.voice');
  if (m.file?.name) return m.file.name;
  if (m.img?.label) return m.img.label;
  return translate('chat:msgLabel.image');
}
