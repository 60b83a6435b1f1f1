import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../net/api';
import { colorFor } from '../resources/presenters/format';
import { applyLanguage, translate } from '../resources/i18n';
import type { ChatItem, MessageView } from '../resources/presenters';
import { moduleState } from '../store/module';
import { createHarness, type Harness } from '../testing/storeHarness';
import {
  MAX_AVATAR_BYTES,
  readFileForUpload,
  resetUploads,
  resumeParkedUploads,
  uploadAvatar,
  uploadDeps,
  uploads,
  uploadToUrl,
} from './uploads';

interface Put {
  name: string;
  url: string;
  headers: Record<string, string>;
  id: string;
  finish(status: number | Error): void;
}

// The chat-list lines come from the Turkish tables.
beforeAll(() => applyLanguage('tr'));

const realDeps = { ...uploadDeps };
let h: Harness;
let puts: Put[];
let api: {
  createFile: ReturnType<typeof vi.fn>;
  completeFile: ReturnType<typeof vi.fn>;
  createAvatar: ReturnType<typeof vi.fn>;
  completeAvatar: ReturnType<typeof vi.fn>;
  createConversationAvatar: ReturnType<typeof vi.fn>;
  completeConversationAvatar: ReturnType<typeof vi.fn>;
};
let sent: Record<string, unknown>[];

const chat: ChatItem = {
  id: 'c1',
  type: 'group',
  name: 'Team',
  initials: 'T',
  group: true,
  last: '',
  time: '',
};
const file = (name: string, type = 'application/pdf', size = 3) =>
  new File([new Uint8Array(size)], name, { type });

beforeEach(() => {
  h = createHarness();
  resetUploads();
  uploads.active = 0;
  uploads.running.clear();
  moduleState.pendingAcks.clear();
  puts = [];
  sent = [];
  h.hub.handle(
    'upload_to_url',
    (_args, ctx) =>
      new Promise((resolve, reject) => {
        const url = ctx.headers['x-up-url'];
        puts.push({
          name: url.split('/').pop()!,
          url,
          id: ctx.headers['x-up-id'],
          headers: JSON.parse(ctx.headers['x-up-headers']) as Record<string, string>,
          finish: (s) => (s instanceof Error ? reject(s) : resolve(s)),
        });
      }),
  );
  api = {
    createFile: vi.fn(async (spec: { name: string; mime: string }) => ({
      uploadUrl: `https://bucket.objstore.test/up/${spec.name}`,
      headers: { 'Content-Type': spec.mime },
      fileId: `file-${spec.name}`,
    })),
    completeFile: vi.fn(async () => undefined),
    createAvatar: vi.fn(async () => ({
      uploadUrl: 'https://bucket.objstore.test/up/me',
      headers: {},
      fileId: 'av1',
    })),
    completeAvatar: vi.fn(async () => ({ avatarUrl: 'https://cdn/av1', avatarFileId: 'av1' })),
    createConversationAvatar: vi.fn(async () => ({
      uploadUrl: 'https://bucket.objstore.test/up/g',
      headers: {},
      fileId: 'gav',
    })),
    completeConversationAvatar: vi.fn(async () => ({ avatarUrl: 'https://cdn/gav' })),
  };
  Object.assign(uploadDeps, {
    api,
    sendMessage: vi.fn(async (input: Record<string, unknown>) => void sent.push(input)),
    jitter: () => 0,
    imageSize: async () => ({ width: 640, height: 480 }),
  });
  h.store.setState({ me: { userId: 'u-me' }, sel: 'c1', chats: [chat], msgs: { c1: [] }, conn: 'connected' });
});

afterEach(() => {
  Object.assign(uploadDeps, realDeps);
  vi.useRealTimers();
});

const msgs = (): MessageView[] => h.store.getState().msgs.c1 ?? [];
const msg = (id: string) => msgs().find((m) => m.id === id)!;
const running = () => puts.filter((p) => !(p as Put & { done?: true }).done).map((p) => p.name);
// The hub's flush would wait for the PUTs still held open, so let a few turns pass instead.
async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
}
async function finish(name: string, status: number | Error = 200) {
  const p = puts.find((x) => x.name === name && !(x as Put & { done?: true }).done)!;
  (p as Put & { done?: true }).done = true;
  p.finish(status);
  await settle();
}

describe('upload queue', () => {
  it('files of a batch go one after another while a voice message takes the second slot', async () => {
    const ids = h.store
      .getState()
      .sendFiles([file('a.pdf'), file('b.pdf'), file('c.pdf')], undefined, ['hi']);
    h.store.getState().sendVoice(file('v.webm', 'audio/webm'), { durationMs: 1200, waveform: [1, 2] });
    await settle();
    expect(running()).toEqual(['a.pdf', 'v.webm']);
    expect(h.store.getState().chats[0].last).toBe('🎤 Sesli mesaj');
    await finish('a.pdf');
    expect(running()).toEqual(['v.webm', 'b.pdf']);
    await finish('v.webm');
    await finish('b.pdf');
    expect(running()).toEqual(['c.pdf']);
    await finish('c.pdf');
    expect(sent.map((s) => s.fileRef)).toEqual(['file-a.pdf', 'file-v.webm', 'file-b.pdf', 'file-c.pdf']);
    expect(sent[0]).toEqual({
      conversationId: 'c1',
      body: 'hi',
      type: 'file',
      fileRef: 'file-a.pdf',
      clientMessageId: ids[0],
    });
    expect(api.createFile.mock.calls[1][0]).toMatchObject({
      voice: true,
      durationMs: 1200,
      waveform: [1, 2],
    });
    expect(msg(ids[2]).file).toMatchObject({ fileId: 'file-c.pdf', progress: 100, name: 'c.pdf' });
    expect(moduleState.pendingAcks.get(ids[0])).toBe('c1');
    expect(uploads.jobs.size).toBe(0);
  });

  it('offline sends are queued and resume at most two at a time', async () => {
    h.store.setState({ conn: 'reconnecting' });
    const ids = h.store.getState().sendFiles([file('a.pdf'), file('b.pdf'), file('c.pdf')]);
    await settle();
    expect(ids.map((id) => msg(id).state)).toEqual(['queued', 'queued', 'queued']);
    expect(puts).toHaveLength(0);
    resumeParkedUploads(h.store.setState);
    await settle();
    expect(running()).toEqual(['a.pdf', 'b.pdf']);
    expect(msg(ids[0]).state).toBe('sending');
    await finish('b.pdf', new Error('upload stalled'));
    expect(msg(ids[1])).toMatchObject({ state: 'failed', file: { failed: true, progress: 0 } });
    expect(running()).toEqual(['a.pdf', 'c.pdf']);
  });

  it('the chat-list line and the optimistic message follow the file', async () => {
    const [id] = h.store.getState().sendFiles([file('p.png', 'image/png')]);
    expect(h.store.getState().chats[0].last).toBe('🖼 Görsel');
    expect(msg(id)).toMatchObject({ id, cmid: id, in: false, senderId: 'u-me', state: 'sending' });
    expect(msg(id).file).toMatchObject({ name: 'p.png', sizeBytes: 3, mime: 'image/png', progress: 0 });
    h.store.getState().sendFiles([file('r.pdf')], 'c1', ['  see  ']);
    expect(h.store.getState().chats[0].last).toBe('Siz: see');
    h.store.getState().sendFiles([file('doc.txt', 'text/plain')]);
    expect(h.store.getState().chats[0].last).toBe('📄 doc.txt');
  });

  it('a picture ends with an image record and no file record', async () => {
    const [id] = h.store.getState().sendFiles([file('p.png', 'image/png')]);
    await settle();
    expect(api.createFile.mock.calls[0][0]).toMatchObject({ width: 640, height: 480, mime: 'image/png' });
    await finish('p.png');
    expect(msg(id).img).toEqual({ fileId: 'file-p.png', color: colorFor('file-p.png'), label: 'p.png' });
    expect(msg(id).file).toBeUndefined();
  });

  it('sign-out during a running PUT: no confirmation and no chat message after it ends', async () => {
    h.store.getState().sendFiles([file('a.pdf'), file('b.pdf')]);
    await settle();
    resetUploads();
    await finish('a.pdf');
    expect(api.completeFile).not.toHaveBeenCalled();
    expect(sent).toHaveLength(0);
    expect(running()).toEqual([]);
    expect(uploads.active).toBe(0);
  });

  it('retrying a failed PUT queues the file under a new upload id', async () => {
    const [id] = h.store.getState().sendFiles([file('a.pdf')], undefined, ['cap']);
    await settle();
    await finish('a.pdf', 403);
    expect(msg(id).state).toBe('failed');
    expect(puts).toHaveLength(1);
    h.store.getState().retryUpload(id);
    await settle();
    expect(msgs().map((m) => m.id)).not.toContain(id);
    const retried = msgs()[0];
    expect(retried.id).not.toBe(id);
    expect(retried.text).toBe('cap');
    await finish('a.pdf');
    expect(sent[0]).toMatchObject({ clientMessageId: retried.id, body: 'cap' });
  });

  it('retrying when only the chat message failed sends the message again', async () => {
    (uploadDeps.sendMessage as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('queue full'));
    const [id] = h.store.getState().sendFiles([file('a.pdf')]);
    await settle();
    await finish('a.pdf');
    expect(msg(id).state).toBe('failed');
    h.store.getState().retryUpload(id);
    expect(msg(id).state).toBe('sending');
    await settle();
    expect(sent).toEqual([expect.objectContaining({ clientMessageId: id, fileRef: 'file-a.pdf' })]);
    expect(puts).toHaveLength(1);
    expect(api.createFile).toHaveBeenCalledTimes(1);
  });
});

describe('cancelling an upload', () => {
  it('a waiting file leaves the chain and a running one ends without a message; the rest go on', async () => {
    h.store.setState({
      msgs: { c1: [{ id: 'm0', in: true, who: 'Ada', text: 'hello', time: '' } as MessageView] },
    });
    const [a, b, c] = h.store.getState().sendFiles([file('a.pdf'), file('b.pdf'), file('c.pdf')]);
    await settle();
    expect(running()).toEqual(['a.pdf']);
    h.store.getState().cancelUpload(b);
    h.store.getState().cancelUpload(a);
    expect(msgs().map((m) => m.id)).toEqual(['m0', c]);
    expect(moduleState.pendingAcks.has(a)).toBe(false);
    await finish('a.pdf');
    expect(running()).toEqual(['c.pdf']);
    await finish('c.pdf');
    expect(api.completeFile).toHaveBeenCalledTimes(1);
    expect(sent.map((s) => s.clientMessageId)).toEqual([c]);
    h.store.getState().cancelUpload(c);
    expect(msgs().map((m) => m.id)).toEqual(['m0', c]);
  });

  it('the chat-list line goes back to the message before the cancelled file', async () => {
    h.store.setState({
      msgs: { c1: [{ id: 'm0', in: true, who: 'Ada', text: 'hello', time: '' } as MessageView] },
    });
    const [id] = h.store.getState().sendFiles([file('p.png', 'image/png')]);
    expect(h.store.getState().chats[0].last).toBe('🖼 Görsel');
    h.store.getState().cancelUpload(id);
    await settle();
    expect(h.store.getState().chats[0].last).toBe('Ada: hello');
    expect(puts.length + sent.length).toBe(0);
  });
});

describe('retry rule of the registration', () => {
  it('429 three times succeeds on the fourth try after 500, 1000 and 2000 ms', async () => {
    vi.useFakeTimers();
    const at: number[] = [];
    const ok = api.createFile.getMockImplementation() as (spec: unknown) => Promise<unknown>;
    api.createFile.mockImplementation(async (spec: { name: string; mime: string }) => {
      at.push(Date.now());
      if (at.length <= 3) throw new ApiError(429, 'TOO_MANY', 'slow down');
      return ok(spec);
    });
    h.store.getState().sendFiles([file('a.pdf')]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(at.slice(1).map((t, i) => t - at[i])).toEqual([500, 1000, 2000]);
    expect(puts).toHaveLength(1);
  });

  it.each([
    ['RATE_LIMITED', new ApiError(400, 'RATE_LIMITED', 'x'), 4],
    ['marked retryable', new ApiError(503, 'DOWN', 'x', true), 4],
    ['a plain 400', new ApiError(400, 'BAD', 'x'), 1],
  ])('%s', async (_name, error, tries) => {
    vi.useFakeTimers();
    api.createFile.mockRejectedValue(error);
    const [id] = h.store.getState().sendFiles([file('a.pdf')]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(api.createFile).toHaveBeenCalledTimes(tries);
    expect(msg(id)).toMatchObject({ state: 'failed', file: { failed: true } });
    expect(puts).toHaveLength(0);
  });
});

describe('uploadToUrl', () => {
  it('reports progress of its own upload, capped at 99 until the PUT succeeds', async () => {
    const seen: number[] = [];
    const done = uploadToUrl(
      'https://bucket.objstore.test/up/x',
      { 'Content-Type': 'a/b' },
      file('x', 'a/b', 5),
      (p) => seen.push(p),
    );
    await vi.waitFor(() => expect(puts).toHaveLength(1));
    const { id } = puts[0];
    expect(h.hub.callsOf('upload_to_url')[0].headers).toMatchObject({ 'x-up-method': 'PUT' });
    for (const loaded of [65_536, 131_072, 150_000])
      h.hub.emit('upload:progress', { id, loaded, total: 150_000 });
    h.hub.emit('upload:progress', { id: 'other', loaded: 1, total: 2 });
    h.hub.emit('upload:progress', { id, loaded: 0, total: 0 });
    await settle();
    puts[0].finish(204);
    await done;
    expect(seen).toEqual([44, 87, 99, 100]);
  });

  it.each([
    [403, 'upload 403'],
    [199, 'upload 199'],
  ])('status %s fails with "%s"', async (status, text) => {
    const done = uploadToUrl('https://u', {}, file('x'));
    await vi.waitFor(() => expect(puts).toHaveLength(1));
    puts[0].finish(status);
    await expect(done).rejects.toThrow(text);
  });
});

describe('reading local files and avatars', () => {
  it.each([
    ['/home/me/REPORT.PDF', 'REPORT.PDF', 'application/pdf'],
    ['C:\\docs\\README', 'README', 'application/octet-stream'],
    ['/tmp/dir/', 'dosya', 'application/octet-stream'],
  ])('%s', async (path, name, type) => {
    h.hub.handle('read_file_for_upload', () => new Uint8Array([1, 2, 3]));
    const f = await readFileForUpload(path);
    expect(f).toMatchObject({ name, type, size: 3 });
  });

  it('an unreadable path answers none', async () => {
    h.hub.handle('read_file_for_upload', () => {
      throw 'NOT_FOUND';
    });
    expect(await readFileForUpload('/nope')).toBeNull();
  });

  it('an avatar of exactly 10 MiB passes; one byte more or a non-image is refused', async () => {
    const up = uploadAvatar(file('me.jpg', 'image/jpeg', MAX_AVATAR_BYTES), { kind: 'me' });
    await vi.waitFor(() => expect(puts).toHaveLength(1));
    puts[0].finish(200);
    expect(await up).toEqual({ avatarUrl: 'https://cdn/av1', avatarFileId: 'av1' });
    expect(api.createAvatar.mock.calls[0][0]).toMatchObject({
      name: 'me.jpg',
      width: 640,
      sizeBytes: MAX_AVATAR_BYTES,
    });
    await expect(
      uploadAvatar(file('big.jpg', 'image/jpeg', MAX_AVATAR_BYTES + 1), { kind: 'me' }),
    ).rejects.toThrow(translate('errors:avatarTooBig'));
    await expect(uploadAvatar(file('a.pdf'), { kind: 'me' })).rejects.toThrow(
      translate('errors:avatarNotImage'),
    );
    expect(api.createAvatar).toHaveBeenCalledTimes(1);
  });

  it('the store takes the new avatars and shows a failure as a toast', async () => {
    const me = h.store.getState().updateMyAvatar(file('me.png', 'image/png'));
    await vi.waitFor(() => expect(puts).toHaveLength(1));
    puts[0].finish(200);
    await me;
    expect(h.store.getState().me).toMatchObject({ avatarUrl: 'https://cdn/av1', avatarFileId: 'av1' });
    const group = h.store.getState().updateGroupAvatar('c1', file('g.png', 'image/png'));
    await vi.waitFor(() => expect(puts).toHaveLength(2));
    puts[1].finish(200);
    await group;
    expect(h.store.getState().chats[0].avatarUrl).toBe('https://cdn/gav');
    api.completeAvatar.mockRejectedValueOnce(new Error(''));
    const failing = h.store.getState().updateMyAvatar(file('me.png', 'image/png'));
    await vi.waitFor(() => expect(puts).toHaveLength(3));
    puts[2].finish(200);
    await failing;
    expect(h.store.getState().toast).toBe('Fotoğraf yüklenemedi');
  });
});
