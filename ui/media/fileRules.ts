// What an attachment is for the files tab and the viewer: which kind it shows as, what opens it,
// and how download names are matched against a search.
import type { DownloadHistoryEntry } from './downloads';

export const OFFICE_TYPES: readonly string[] = [
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/vnd.ms-excel',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  'application/vnd.ms-powerpoint',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation',
];

export type ViewerKind = 'office' | 'pdf' | 'video' | 'picture';

export function viewerKind(mime: string | null | undefined): ViewerKind {
  const type = mime ?? '';
  if (OFFICE_TYPES.includes(type)) return 'office';
  if (type === 'application/pdf') return 'pdf';
  if (type.startsWith('video/')) return 'video';
  return 'picture';
}

/** Pictures, PDFs and Office documents open in the viewer; everything else, videos too, downloads. */
export function opensInViewer(mime: string | null | undefined): boolean {
  const type = mime ?? '';
  return type.startsWith('image/') || type === 'application/pdf' || OFFICE_TYPES.includes(type);
}

/** Folds Turkish letters so "istanbul" finds "İSTANBUL.pdf" whatever the case of either. */
export function foldName(text: string): string {
  return text
    .replace(/[İIı]/g, 'i')
    .replace(/Ğ/g, 'ğ')
    .replace(/Ü/g, 'ü')
    .replace(/Ş/g, 'ş')
    .replace(/Ö/g, 'ö')
    .replace(/Ç/g, 'ç')
    .toLowerCase();
}

export function filterDownloads(
  entries: readonly DownloadHistoryEntry[],
  search: string,
): DownloadHistoryEntry[] {
  const q = foldName(search.trim());
  const newest = [...entries].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  return q ? newest.filter((e) => foldName(e.name).includes(q)) : newest;
}

export interface ServerFile {
  fileId: string;
  name: string;
  mime: string;
  sizeBytes: number;
  sentAt: string;
  conversationId: string;
  conversationName: string;
  conversationType: string;
  thumbnailUrl?: string;
}

/** Appends a further page, leaving out files already listed. */
export function appendPage(items: readonly ServerFile[], page: readonly ServerFile[]): ServerFile[] {
  const seen = new Set(items.map((f) => f.fileId));
  const out = [...items];
  for (const f of page) {
    if (seen.has(f.fileId)) continue;
    seen.add(f.fileId);
    out.push(f);
  }
  return out;
}

/** Server items with the fields a row needs; anything else in the answer is dropped. */
export function serverFilesOf(raw: unknown): ServerFile[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((r): ServerFile[] => {
    if (!r || typeof r !== 'object') return [];
    const o = r as Record<string, unknown>;
    if (typeof o.fileId !== 'string' || !o.fileId) return [];
    const text = (v: unknown) => (typeof v === 'string' ? v : '');
    return [
      {
        fileId: o.fileId,
        name: text(o.name),
        mime: text(o.mime),
        sizeBytes: typeof o.sizeBytes === 'number' ? o.sizeBytes : 0,
        sentAt: text(o.sentAt),
        conversationId: text(o.conversationId),
        conversationName: text(o.conversationName),
        conversationType: text(o.conversationType),
        ...(typeof o.thumbnailUrl === 'string' ? { thumbnailUrl: o.thumbnailUrl } : {}),
      },
    ];
  });
}
