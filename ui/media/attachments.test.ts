import { describe, expect, it } from 'vitest';
import type { MessageView } from '../resources/presenters';
import {
  attachmentKind,
  attachmentLayout,
  canStreamVideo,
  capAttachments,
  captionSlots,
  fileExtension,
  mimeForName,
  pdfPageCount,
  pdfSniffBytes,
  PDF_SNIFF_BYTES,
  splitMedia,
  uploadProgressOf,
} from './attachments';

const latin = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

describe('mimeForName', () => {
  it.each([
    ['REPORT.PDF', 'application/pdf'],
    ['README', 'application/octet-stream'],
    ['photo.JPEG', 'image/jpeg'],
    ['archive.tar.zip', 'application/zip'],
    ['slides.pptx', 'application/vnd.openxmlformats-officedocument.presentationml.presentation'],
    ['clip.mov', 'video/quicktime'],
    ['voice.m4a', 'audio/mp4'],
    ['notes.', 'application/octet-stream'],
    ['weird.exe', 'application/octet-stream'],
    ['proto.constructor', 'application/octet-stream'],
  ])('%s -> %s', (name, mime) => expect(mimeForName(name)).toBe(mime));
});

describe('attachmentKind', () => {
  it.each([
    ['IMAGE/PNG', 'x', 'image'],
    ['video/mp4', 'x.pdf', 'video'],
    ['application/pdf', 'x.bin', 'pdf'],
    ['application/octet-stream', 'REPORT.PDF', 'pdf'],
    ['', 'a.pdf', 'pdf'],
    ['application/octet-stream', 'a.pdfx', 'other'],
    ['text/plain', 'a.pdf', 'other'],
    [undefined, undefined, 'other'],
  ])('%s %s -> %s', (mime, name, kind) => expect(attachmentKind(mime, name)).toBe(kind));
});

describe('fileExtension', () => {
  it.each([
    ['report.pdf', 'PDF'],
    ['  archive.tar.gz  ', 'GZ'],
    ['README', ''],
    ['file.toolongx', ''],
    ['dot.', ''],
    ['data.mp4', 'MP4'],
    ['odd.pd-f', ''],
  ])('%s -> %s', (name, ext) => expect(fileExtension(name)).toBe(ext));
});

describe('attachmentLayout', () => {
  it.each([
    [441, 5, 'compact'],
    [441.5, 5, 'full'],
    [1000, 5, 'full'],
    [60, 0, 'full'],
    [50, 0, 'compact'],
    [147, 1, 'full'],
    [146, 1, 'compact'],
  ])('width %s, %s rows -> %s', (width, count, layout) =>
    expect(attachmentLayout(width, count)).toBe(layout),
  );
  it('defaults to five rows', () => {
    expect(attachmentLayout(441)).toBe('compact');
    expect(attachmentLayout(442)).toBe('full');
  });
});

describe('pdfPageCount', () => {
  it.each([
    ['not a PDF', 'hello /Type /Pages /Count 4', null],
    [
      'two page-tree nodes',
      '%PDF-1.4\n1 0 obj << /Type /Pages /Count 3 >>\n9 0 obj << /Type/Pages /Kids [] /Count 12 >>',
      12,
    ],
    [
      'linearised header wins',
      '%PDF-1.5\n1 0 obj << /Linearized 1 /L 300 /N 7 >>\n2 0 obj << /Type /Pages /Count 99 >>',
      7,
    ],
    ['linearised N of 0 falls back', '%PDF-1.5\n<< /Linearized 1 /N 0 >> << /Type /Pages /Count 2 >>', 2],
    ['no page tree', '%PDF-1.7\n<< /Type /Catalog >>', null],
    ['a /Page node is no page tree', '%PDF-1.7\n<< /Type /Page /Count 5 >>', null],
    ['count far from the node', `%PDF-1.7\n<< /Type /Pages >>${' '.repeat(600)}/Count 8`, null],
  ])('%s', (_name, text, pages) => expect(pdfPageCount(latin(text))).toBe(pages));

  it('large files are sniffed at both ends', () => {
    const big = new Uint8Array(2 * PDF_SNIFF_BYTES + 10);
    big.set(latin('%PDF-1.4'), 0);
    big.set(latin('<< /Type /Pages /Count 42 >>'), big.length - 40);
    const sniffed = pdfSniffBytes(big);
    expect(sniffed.length).toBe(2 * PDF_SNIFF_BYTES);
    expect(pdfPageCount(sniffed)).toBe(42);
    const small = latin('%PDF-1.4');
    expect(pdfSniffBytes(small)).toBe(small);
  });
});

describe('attachment limits', () => {
  it('25 files added to an empty tray keep the first 20', () => {
    const added = Array.from({ length: 25 }, (_, i) => i);
    expect(capAttachments([], added)).toEqual({ files: added.slice(0, 20), dropped: 5 });
    expect(capAttachments([100, 101], [1, 2], 3)).toEqual({ files: [100, 101, 1], dropped: 1 });
  });
  it('only the first file carries the trimmed caption', () => {
    expect(captionSlots(3, '  hi  ')).toEqual(['hi', undefined, undefined]);
    expect(captionSlots(2, '   ')).toEqual([undefined, undefined]);
    expect(captionSlots(0, 'x')).toEqual([]);
  });
});

describe('uploadProgressOf and friends', () => {
  const msg = (state: MessageView['state'], file?: Partial<NonNullable<MessageView['file']>>): MessageView =>
    ({
      id: 'm',
      senderId: 'u',
      in: false,
      time: '',
      state,
      ...(file ? { file: { fileId: '', size: '', progress: 0, ...file } } : {}),
    }) as MessageView;
  it.each([
    ['sending at 40', msg('sending', { name: 'a', progress: 40 }), { id: 'm', name: 'a', pct: 40 }],
    ['done', msg('sending', { progress: 100 }), null],
    ['failed', msg('sending', { failed: true }), null],
    ['sent', msg('sent', { progress: 10 }), null],
    ['no file', msg('sending'), null],
  ])('%s', (_n, m, want) => expect(uploadProgressOf(m)).toEqual(want));

  it('splits media from the rest and tells streamable videos', () => {
    const files = [{ type: 'IMAGE/png' }, { type: 'application/pdf' }, { type: 'video/mp4' }, {}];
    expect(splitMedia(files)).toEqual({ media: [files[0], files[2]], rest: [files[1], files[3]] });
    expect(canStreamVideo({ mime: 'video/mp4', fileId: 'f' }, false)).toBe(true);
    expect(canStreamVideo({ mime: 'video/mp4', fileId: 'f' }, true)).toBe(false);
    expect(canStreamVideo({ mime: 'video/mp4' }, false)).toBe(false);
    expect(canStreamVideo({ mime: 'video/mp4', fileId: 'f', failed: true }, false)).toBe(false);
    expect(canStreamVideo({ mime: 'audio/mpeg', fileId: 'f' }, false)).toBe(false);
  });
});
