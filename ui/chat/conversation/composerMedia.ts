// The voice recorder and attachment helpers the composer uses, filled in by the front-end media.
// Until then the microphone stays hidden and staged files are classified by their type alone.
import type { ComponentType } from 'react';

export interface VoiceResult {
  file: unknown;
  durationMs: number;
  waveform: number[];
}

export interface VoiceRecorderProps {
  callActive: boolean;
  onSend: (result: VoiceResult) => void;
  onClose: () => void;
  onPermissionDenied: () => void;
  onError: () => void;
}

export type AttachmentKind = 'image' | 'video' | 'pdf' | 'other';

export interface ComposerMedia {
  canRecordVoice: () => boolean;
  VoiceRecorder?: ComponentType<VoiceRecorderProps>;
  attachmentKind: (file: { type?: string; name?: string }) => AttachmentKind;
  /** Upload progress (0–100) of a message still uploading, else null. */
  uploadProgressOf?: (msgId: string) => number | null;
}

export function kindByType(file: { type?: string; name?: string }): AttachmentKind {
  const type = file.type ?? '';
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type === 'application/pdf' || /\.pdf$/i.test(file.name ?? '')) return 'pdf';
  return 'other';
}

export const composerMedia: ComposerMedia = {
  canRecordVoice: () => false,
  attachmentKind: kindByType,
};

export function provideComposerMedia(parts: Partial<ComposerMedia>): void {
  Object.assign(composerMedia, parts);
}
