import { describe, expect, it } from 'vitest';
import { appendPage, filterDownloads, foldName, opensInViewer, serverFilesOf, viewerKind } from './fileRules';

describe('file rules', () => {
  it.each([
    ['İSTANBUL.pdf', 'istanbul.pdf'],
    ['IŞIK', 'işik'],
    ['ılık', 'ilik'],
    ['ĞÜŞÖÇ', 'ğüşöç'],
    ['Rapor', 'rapor'],
  ])('folds %s to %s', (text, folded) => {
    expect(foldName(text)).toBe(folded);
  });

  const entry = (name: string, at: string, path = `/d/${name}`) => ({ fileId: name, name, path, at });
  it('lists downloads newest first, filtered by the folded name', () => {
    const list = [
      entry('eski.txt', '2026-01-01T00:00:00Z'),
      entry('İSTANBUL.pdf', '2026-03-01T00:00:00Z'),
      entry('Izmir.png', '2026-02-01T00:00:00Z'),
    ];
    expect(filterDownloads(list, '').map((e) => e.name)).toEqual(['İSTANBUL.pdf', 'Izmir.png', 'eski.txt']);
    expect(filterDownloads(list, 'istanbul').map((e) => e.name)).toEqual(['İSTANBUL.pdf']);
    expect(filterDownloads(list, ' IZMIR ').map((e) => e.name)).toEqual(['Izmir.png']);
    expect(filterDownloads(list, 'yok')).toEqual([]);
  });

  it.each([
    ['image/png', 'picture', true],
    ['application/pdf', 'pdf', true],
    ['application/msword', 'office', true],
    ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'office', true],
    ['application/vnd.ms-excel', 'office', true],
    ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'office', true],
    ['application/vnd.ms-powerpoint', 'office', true],
    ['application/vnd.openxmlformats-officedocument.presentationml.presentation', 'office', true],
    ['video/mp4', 'video', false],
    ['application/zip', 'picture', false],
    ['', 'picture', false],
  ])('%s shows as %s, opens in the viewer: %s', (mime, kind, opens) => {
    expect(viewerKind(mime)).toBe(kind);
    expect(opensInViewer(mime)).toBe(opens);
  });

  it('appends a page without files already listed', () => {
    const f = (fileId: string) => serverFilesOf([{ fileId, name: fileId }])[0];
    expect(appendPage([f('a'), f('b')], [f('b'), f('c'), f('c')]).map((x) => x.fileId)).toEqual([
      'a',
      'b',
      'c',
    ]);
    expect(serverFilesOf([null, { name: 'no id' }, { fileId: 'x', sizeBytes: 'big' }])).toEqual([
      expect.objectContaining({ fileId: 'x', sizeBytes: 0 }),
    ]);
    expect(serverFilesOf({ items: [] })).toEqual([]);
  });
});
