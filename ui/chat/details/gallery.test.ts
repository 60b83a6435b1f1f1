import { describe, expect, it } from 'vitest';
import type { MessageView } from '../../resources/presenters';
import { appendUnseen, collectLinks, toGalleryPage } from './gallery';

const msg = (id: string, text: string, minutesAgo = 1): MessageView => ({
  id,
  senderId: 'u1',
  in: true,
  text,
  time: '10:00',
  sentAt: new Date(Date.now() - minutesAgo * 60_000).toISOString(),
});

describe('links of loaded messages', () => {
  it('keeps a closing stop and builds the address from that text', () => {
    const [link] = collectLinks([msg('m1', 'Bakın: https://acme.test/a. Sonra konuşuruz')]);
    expect(link.url).toBe('https://acme.test/a.');
    expect(link.href).toBe('https://acme.test/a.');
  });

  it('reaches a bare host over https', () => {
    expect(collectLinks([msg('m1', 'docs.acme.test/guide')])[0].href).toBe('https://docs.acme.test/guide');
  });

  it('lists the last 20, newest first, and skips deleted messages', () => {
    const msgs = Array.from({ length: 25 }, (_, i) => msg(`m${i}`, `https://acme.test/${i}`));
    msgs.push({ ...msg('gone', 'https://acme.test/gone'), deletedAt: new Date().toISOString() });
    const links = collectLinks(msgs);
    expect(links).toHaveLength(20);
    expect(links[0].url).toBe('https://acme.test/24');
    expect(links[19].url).toBe('https://acme.test/5');
  });
});

describe('gallery pages', () => {
  it('reads a page without a cursor as the last one and drops items without a file id', () => {
    expect(
      toGalleryPage({ items: [{ fileId: 'f1', name: 'a.png', mime: 'image/png' }, { name: 'x' }] }),
    ).toEqual({
      items: [
        {
          fileId: 'f1',
          name: 'a.png',
          mime: 'image/png',
          thumbnailUrl: undefined,
          sizeBytes: undefined,
          sentAt: undefined,
        },
      ],
      nextCursor: null,
    });
    expect(toGalleryPage(null)).toEqual({ items: [], nextCursor: null });
  });

  it('appends only files not yet listed', () => {
    const item = (fileId: string) => ({ fileId, name: fileId, mime: 'image/png' });
    expect(
      appendUnseen([item('a'), item('b')], [item('b'), item('c'), item('c')]).map((i) => i.fileId),
    ).toEqual(['a', 'b', 'c']);
  });
});
