// One-line previews of messages for the activity feed and search results.
import { translate } from '../i18n';
import { clipPreview } from '../previewText';
import { systemEventText } from './systemEvents';
import type { MessageRecord, MessageView } from './types';

export function genericPreview(): string {
  return translate('chat:preview.generic');
}

export function isImageRecord(rec: MessageRecord): boolean {
  return rec.type === 'image' || (rec.extraData?.file?.mime ?? '').startsWith('image/');
}

export function recordPreview(rec: MessageRecord): string {
  if (rec.deletedAt) return translate('chat:preview.deleted');
  const system = rec.extraData?.system;
  if (rec.type === 'system' || system) {
    return systemEventText(system?.kind, system?.params) || genericPreview();
  }
  const file = rec.extraData?.file;
  if (file || rec.type === 'file' || rec.type === 'image') {
    if (isImageRecord(rec)) return translate('chat:preview.image');
    if (file?.voice) return translate('chat:msgLabel.voice');
    if (file?.name) return `📄 ${file.name}`;
    return genericPreview();
  }
  return clipPreview((rec.body ?? '').trim()) || genericPreview();
}

export function viewPreview(v: MessageView): string {
  if (v.deletedAt) return translate('chat:preview.deleted');
  if (v.system) return systemEventText(v.system.kind, v.system.params) || genericPreview();
  if (v.img) return translate('chat:preview.image');
  if (v.file) {
    if (v.file.voice) return translate('chat:msgLabel.voice');
    if (v.file.name) return `📄 ${v.file.name}`;
    return genericPreview();
  }
  return clipPreview((v.text ?? '').trim()) || genericPreview();
}
