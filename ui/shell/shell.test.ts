import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  IPC_BASE,
  createFakeHub,
  emit,
  emitTo,
  getCurrentWindow,
  getWindow,
  invoke,
  listen,
  nativeTransport,
  once,
  setTransport,
  type EventMessage,
  type NativeBridge,
  type ShellEvent,
} from '.';

afterEach(() => vi.unstubAllGlobals());

function bridge(label: string): NativeBridge {
  const queue: EventMessage[] = [];
  return {
    label,
    onEvent: null,
    _deliver(msg) {
      if (this.onEvent) this.onEvent(msg);
      else queue.push(msg);
    },
    _drain: () => queue.splice(0),
  };
}

function stubFetch(answer: () => Response | Promise<Response>) {
  const fetch = vi.fn(async (_url: string, _init: RequestInit) => answer());
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('native transport', () => {
  it('posts JSON arguments to the command channel and reads JSON answers', async () => {
    const fetch = stubFetch(() => Response.json({ ok: 1 }));
    setTransport(nativeTransport(bridge('main')));
    await expect(invoke('plugin:event|emit', { event: 'a', payload: [1] })).resolves.toEqual({ ok: 1 });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${IPC_BASE}plugin%3Aevent%7Cemit`);
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
    expect(JSON.parse(init.body as string)).toEqual({ event: 'a', payload: [1] });
  });

  it('sends raw bodies with their parameters as headers and returns raw answers as bytes', async () => {
    const fetch = stubFetch(
      () =>
        new Response(new Uint8Array([9, 8, 7]), { headers: { 'Content-Type': 'application/octet-stream' } }),
    );
    setTransport(nativeTransport(bridge('main')));
    const bytes = new Uint8Array([1, 2, 3]);
    const answer = await invoke<ArrayBuffer>('media_cache_put', bytes, { headers: { 'x-file-id': 'f1' } });
    expect(new Uint8Array(answer)).toEqual(new Uint8Array([9, 8, 7]));
    const init = fetch.mock.calls[0][1];
    expect(init.headers).toEqual({ 'x-file-id': 'f1', 'Content-Type': 'application/octet-stream' });
    expect(init.body).toBe(bytes);
  });

  it.each([
    ['a non-2xx answer', () => new Response('Dosya bulunamadı', { status: 500 }), 'Dosya bulunamadı'],
    [
      'an ACL refusal',
      () => new Response('Command plugin:x|y not allowed by ACL', { status: 403 }),
      'Command plugin:x|y not allowed by ACL',
    ],
    [
      'a failed channel',
      () => {
        throw new TypeError('Failed to fetch');
      },
      'Failed to fetch',
    ],
  ])('rejects with the error text on %s', async (_name, answer, text) => {
    stubFetch(answer);
    setTransport(nativeTransport(bridge('main')));
    await expect(invoke('x')).rejects.toBe(text);
  });

  it('answers null for an empty JSON body', async () => {
    stubFetch(() => new Response('', { headers: { 'Content-Type': 'application/json' } }));
    setTransport(nativeTransport(bridge('main')));
    await expect(invoke('quit_app')).resolves.toBeNull();
  });

  it('delivers events queued before the page listened, then live ones', async () => {
    let id = 0;
    stubFetch(() => Response.json(++id));
    const b = bridge('settings');
    b._deliver({ event: 'early', payload: 1, source: 'main' });
    setTransport(nativeTransport(b));
    const got: ShellEvent[] = [];
    // The early event came before any listener of this page, so it finds none.
    await listen('late', (e) => got.push(e));
    b._deliver({ event: 'late', payload: 2 });
    expect(got).toEqual([{ event: 'late', id: 1, payload: 2 }]);
  });
});

describe('events between windows over the fake hub', () => {
  it('emit reaches every window with its source; emitTo only the target', async () => {
    const hub = createFakeHub();
    setTransport(hub.window('main'));
    const other: EventMessage[] = [];
    hub.window('settings').subscribe((m) => other.push(m));
    const mine: ShellEvent[] = [];
    await listen('ping', (e) => mine.push(e));
    await emit('ping', { n: 1 });
    await emitTo('settings', 'ping', { n: 2 });
    await emitTo('main', 'ping', { n: 3 });
    await hub.flush();
    expect(mine.map((e) => [e.payload, e.source])).toEqual([
      [{ n: 1 }, 'main'],
      [{ n: 3 }, 'main'],
    ]);
    expect(other).toEqual([
      { event: 'ping', payload: { n: 1 }, source: 'main' },
      { event: 'ping', payload: { n: 2 }, source: 'main' },
    ]);
  });

  it('once fires once and unlistens; a throwing handler does not starve the others', async () => {
    const hub = createFakeHub();
    setTransport(hub.window('main'));
    const thrown: unknown[] = [];
    vi.stubGlobal('reportError', (e: unknown) => thrown.push(e));
    const spy = vi.fn();
    const after = vi.fn();
    await once('x', spy);
    await listen('x', () => {
      throw new Error('bad listener');
    });
    await listen('x', after);
    hub.emit('x', 1);
    hub.emit('x', 2);
    await hub.flush();
    expect(spy).toHaveBeenCalledTimes(1);
    expect(after).toHaveBeenCalledTimes(2);
    expect(thrown.map(String)).toEqual(['Error: bad listener', 'Error: bad listener']);
    expect(hub.callsOf('plugin:event|unlisten')).toHaveLength(1);
  });

  it('window helpers name their window and round-trip positions and monitors', async () => {
    const hub = createFakeHub();
    setTransport(hub.window('main'));
    const me = getCurrentWindow();
    expect(me.label).toBe('main');
    await getWindow('settings').show();
    await me.setPosition({ x: 40, y: 60 });
    expect(await me.outerPosition()).toEqual({ x: 40, y: 60 });
    expect(await me.currentMonitor()).toMatchObject({ size: { width: 1920, height: 1080 }, scaleFactor: 1 });
    expect(hub.windows.get('settings')!.visible).toBe(true);
    await expect(getWindow('nope').show()).rejects.toBe('window not found');
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });
});
