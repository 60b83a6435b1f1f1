// Pure pieces of the details panel's shared media: gallery pages and the links of loaded messages.
import { formatListTime, type MessageView } from '../../resources/presenters';
import { findLinks } from '../shared/links';

export interface GalleryItem {
  fileId: string;
  name: string;
  mime: string;
  thumbnailUrl?: string;
  sizeBytes?: number;
  sentAt?: string;
}

export interface GalleryPage {
  items: GalleryItem[];
  nextCursor: string | null;
}

export const LINK_LIMIT = 20;

function asItem(v: unknown): GalleryItem | null {
  const r = v as Record<string, unknown> | null;
  if (!r || typeof r.fileId !== 'string' || !r.fileId) return null;
  return {
    fileId: r.fileId,
    name: typeof r.name === 'string' ? r.name : '',
    mime: typeof r.mime === 'string' ? r.mime : '',
    thumbnailUrl: typeof r.thumbnailUrl === 'string' && r.thumbnailUrl ? r.thumbnailUrl : undefined,
    sizeBytes: typeof r.sizeBytes === 'number' ? r.sizeBytes : undefined,
    sentAt: typeof r.sentAt === 'string' ? r.sentAt : undefined,
  };
}

/** A server page as the panel keeps it; an answer without a list reads as an empty last page. */
export function toGalleryPage(answer: unknown): GalleryPage {
  const a = answer as { items?: unknown; nextCursor?: unknown } | null;
  const items = Array.isArray(a?.items) ? a.items.map(asItem).filter((x): x is GalleryItem => !!x) : [];
  const cursor = typeof a?.nextCursor === 'string' && a.nextCursor ? a.nextCursor : null;
  return { items, nextCursor: cursor };
}

/** A further page adds only the files the list does not show yet. */
export function appendUnseen(list: readonly GalleryItem[], more: readonly GalleryItem[]): GalleryItem[] {
  const seen = new Set(list.map((i) => i.fileId));
  const out = [...list];
  for (const item of more) {
    if (seen.has(item.fileId)) continue;
    seen.add(item.fileId);
    out.push(item);
  }
  return out;
}

export interface LinkEntry {
  key: string;
  url: string;
  href: string;
  when: string;
}

/**
 * Every link of the loaded messages, kept exactly as matched (a closing stop stays part of it),
 * the newest first and at most LINK_LIMIT.
 */
export function collectLinks(msgs: readonly MessageView[] | undefined, limit = LINK_LIMIT): LinkEntry[] {
  const found: LinkEntry[] = [];
  for (const m of msgs ?? []) {
    const links = m.deletedAt ? [] : findLinks(m.text ?? '', true);
    if (links.length === 0) continue;
    const when = formatListTime(m.sentAt);
    links.forEach((l, n) => found.push({ key: `${m.id}:${n}`, url: l.text, href: l.href, when }));
  }
  return found.slice(-limit).reverse();
}
