// Pure helpers with which the composer and the message views classify attachments, and the
// composer's attachment limits.
import type { MessageView } from '../resources/presenters';

export const MAX_ATTACH_FILES = 20;
export const PDF_SNIFF_BYTES = 2 * 1024 * 1024;
export const MEDIA_ACCEPT = 'image/*,video/*';
export const OCTET_STREAM = 'application/octet-stream';

const MIME_BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  heic: 'image/heic',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  pdf: 'application/pdf',
  txt: 'text/plain',
  md: 'text/markdown',
  csv: 'text/csv',
  doc: 'application/msword',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xls: 'application/vnd.ms-excel',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  ppt: 'application/vnd.ms-powerpoint',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  zip: 'application/zip',
  rar: 'application/vnd.rar',
  json: 'application/json',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  wav: 'audio/wav',
};

export function mimeForName(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return OCTET_STREAM;
  const ext = name.slice(dot + 1).toLowerCase();
  return Object.hasOwn(MIME_BY_EXTENSION, ext) ? MIME_BY_EXTENSION[ext] : OCTET_STREAM;
}

/** The caption of a batch goes with its first file only. */
export function captionSlots(count: number, caption?: string): (string | undefined)[] {
  const text = caption?.trim();
  return Array.from({ length: Math.max(0, count) }, (_, i) => (i === 0 && text ? text : undefined));
}

export function capAttachments<T>(
  pending: readonly T[],
  added: readonly T[],
  max = MAX_ATTACH_FILES,
): { files: T[]; dropped: number } {
  const all = [...pending, ...added];
  const files = all.slice(0, max);
  return { files, dropped: all.length - files.length };
}

export function uploadProgressOf(message: MessageView): { id: string; name?: string; pct: number } | null {
  const f = message.file;
  if (message.state !== 'sending' || !f || f.failed || !(f.progress < 100)) return null;
  return { id: message.id, name: f.name, pct: f.progress ?? 0 };
}

export function splitMedia<T extends { type?: string }>(files: readonly T[]): { media: T[]; rest: T[] } {
  const media: T[] = [];
  const rest: T[] = [];
  for (const f of files) {
    const type = (f.type ?? '').toLowerCase();
    (type.startsWith('image/') || type.startsWith('video/') ? media : rest).push(f);
  }
  return { media, rest };
}

export type AttachmentKind = 'image' | 'video' | 'pdf' | 'other';

export function attachmentKind(mime: string | undefined, name: string | undefined): AttachmentKind {
  const type = (mime ?? '').toLowerCase();
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type === 'application/pdf') return 'pdf';
  if ((type === '' || type === OCTET_STREAM) && (name ?? '').toLowerCase().endsWith('.pdf')) return 'pdf';
  return 'other';
}

export function fileExtension(name: string | undefined): string {
  const m = /\.([A-Za-z0-9]{1,6})$/.exec((name ?? '').trim());
  return m ? m[1].toUpperCase() : '';
}

export function isVideoMime(mime: string | undefined): boolean {
  return (mime ?? '').startsWith('video/');
}

export function canStreamVideo(
  file: { mime?: string; fileId?: string; failed?: boolean } | undefined,
  uploading: boolean,
): boolean {
  return !!file && isVideoMime(file.mime) && !!file.fileId && !uploading && !file.failed;
}

function rowsHeight(n: number): number {
  return n <= 0 ? 0 : n * 26 + (n - 1) * 2 + 2 * 3 + 1;
}

/** Whether the tray's file list fits beside the preview at this width. */
export function attachmentLayout(width: number, count = 5): 'full' | 'compact' {
  return (width - 36 - 8) * (1 - 0.62) - 6 >= rowsHeight(count) ? 'full' : 'compact';
}

function latin1(bytes: Uint8Array): string {
  let out = '';
  const CHUNK = 8192;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    out += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return out;
}

/** The page count of a PDF from its linearisation header or its page-tree nodes; none if unknown. */
export function pdfPageCount(input: Uint8Array | ArrayBuffer): number | null {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  if (bytes.length < 5 || latin1(bytes.subarray(0, 5)) !== '%PDF-') return null;
  const text = latin1(bytes);
  const head = text.slice(0, 4096);
  const lin = /\/Linearized[^>]{0,256}?\/N\s+(\d+)/.exec(head);
  if (lin) {
    const n = Number(lin[1]);
    if (n > 0) return n;
  }
  let best = 0;
  const pages = /\/Type\s*\/Pages(?![A-Za-z0-9])/g;
  for (let m = pages.exec(text); m; m = pages.exec(text)) {
    const window = text.slice(Math.max(0, m.index - 512), m.index + m[0].length + 512);
    for (const c of window.matchAll(/\/Count\s+(\d+)/g)) {
      const n = Number(c[1]);
      if (n > best) best = n;
    }
  }
  return best > 0 ? best : null;
}

/** What the composer feeds `pdfPageCount`: the whole file, or its two ends when it is large. */
export function pdfSniffBytes(bytes: Uint8Array): Uint8Array {
  if (bytes.length <= 2 * PDF_SNIFF_BYTES) return bytes;
  const out = new Uint8Array(2 * PDF_SNIFF_BYTES);
  out.set(bytes.subarray(0, PDF_SNIFF_BYTES), 0);
  out.set(bytes.subarray(bytes.length - PDF_SNIFF_BYTES), PDF_SNIFF_BYTES);
  return out;
}
