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
  // An answer of the default before the media module plugged in does not count.
  if (parts.canRecordVoice) voiceSupport = null;
}

// The web view's first answer on a recording format starts its media framework, which holds
// the page's thread for most of a second. Asked while the composer mounts, that hold lands between
// opening a conversation and its history showing; so the answer is taken once per page, in an
// idle moment after the chat list came up or after a conversation's history had time to arrive.
export const VOICE_TEST_DELAY_MS = 1500;
let voiceSupport: boolean | null = null;
let voiceTestTimer: ReturnType<typeof setTimeout> | null = null;
const voiceListeners = new Set<(ok: boolean) => void>();

/** The answer when the test has run, else null (the microphone stays hidden until then). */
export function knownVoiceSupport(): boolean | null {
  return voiceSupport;
}

function runVoiceTest(): void {
  voiceTestTimer = null;
  if (voiceSupport === null) voiceSupport = composerMedia.canRecordVoice();
  const ok = voiceSupport;
  for (const fn of [...voiceListeners]) fn(ok);
  voiceListeners.clear();
}

/**
 * Runs the test once, after the delay and then when the page is idle; repeated calls share it.
 * `postpone` restarts a pending delay: a conversation opening now gets its history drawn first.
 */
export function scheduleVoiceTest(delayMs = VOICE_TEST_DELAY_MS, postpone = false): void {
  if (voiceSupport !== null) return;
  if (voiceTestTimer !== null) {
    if (!postpone) return;
    clearTimeout(voiceTestTimer);
  }
  voiceTestTimer = setTimeout(() => {
    const idle = (globalThis as { requestIdleCallback?: (fn: () => void, o: { timeout: number }) => number })
      .requestIdleCallback;
    if (typeof idle === 'function') idle(runVoiceTest, { timeout: delayMs });
    else runVoiceTest();
  }, delayMs);
}

/** Calls fn with the answer once it is known (at once when it is); answers the unsubscribe. */
export function whenVoiceSupportKnown(fn: (ok: boolean) => void): () => void {
  if (voiceSupport !== null) {
    fn(voiceSupport);
    return () => {};
  }
  voiceListeners.add(fn);
  scheduleVoiceTest(VOICE_TEST_DELAY_MS, true);
  return () => {
    voiceListeners.delete(fn);
  };
}

/** Forgets the answer and a pending test (tests). */
export function resetVoiceTest(): void {
  if (voiceTestTimer !== null) clearTimeout(voiceTestTimer);
  voiceTestTimer = null;
  voiceSupport = null;
  voiceListeners.clear();
}
