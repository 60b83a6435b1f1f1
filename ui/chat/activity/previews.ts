// One-line previews of the messages activity rows point at: from the loaded conversation, else
// from the local message cache, else the generic text. Each message id is looked up once.
import { useEffect, useRef, useState } from 'react';
import type { ActivityRow, MessageRecord, MessageView } from '../../resources/presenters';
import { genericPreview, recordPreview, viewPreview } from '../../resources/presenters';
import { findMessageById } from '../../store';
import { msgdbGetById } from '../../store/msgdb';

export interface PreviewSources {
  findLoaded(msgId: string): MessageView | null | undefined;
  getById(msgId: string): Promise<MessageRecord | null>;
}

export const defaultSources: PreviewSources = {
  findLoaded: (id) => findMessageById(id),
  getById: msgdbGetById,
};

export async function resolvePreview(msgId: string, src: PreviewSources): Promise<string> {
  const loaded = src.findLoaded(msgId);
  if (loaded) return viewPreview(loaded);
  try {
    const rec = await src.getById(msgId);
    if (rec) return recordPreview(rec);
  } catch {
    // An unreadable cache entry reads as a message we do not have.
  }
  return genericPreview();
}

export const messageIdOf = (row: ActivityRow): string =>
  typeof row.messageId === 'string' ? row.messageId : '';

/** messageId -> preview text, filled in as the lookups finish; ids are handled once per mount. */
export function useActivityPreviews(
  rows: readonly ActivityRow[],
  src: PreviewSources = defaultSources,
): Record<string, string> {
  const handled = useRef(new Set<string>());
  const [previews, setPreviews] = useState<Record<string, string>>({});
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  useEffect(() => {
    for (const row of rows) {
      const id = messageIdOf(row);
      if (!id || handled.current.has(id)) continue;
      handled.current.add(id);
      void resolvePreview(id, src).then((text) => {
        if (alive.current) setPreviews((p) => ({ ...p, [id]: text }));
      });
    }
  }, [rows, src]);
  return previews;
}
