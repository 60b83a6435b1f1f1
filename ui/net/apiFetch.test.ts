import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../shell', () => ({ invoke: (...a: unknown[]) => invoke(...a) }));

const { apiFetch } = await import('./apiFetch');

function frame(meta: object, body = ''): ArrayBuffer {
  const h = new TextEncoder().encode(JSON.stringify(meta));
  const b = new TextEncoder().encode(body);
  const out = new Uint8Array(4 + h.length + b.length);
  new DataView(out.buffer).setUint32(0, h.length, true);
  out.set(h, 4);
  out.set(b, 4 + h.length);
  return out.buffer;
}

const META = {
  status: 200,
  statusText: 'OK',
  headers: [
    ['content-type', 'application/json'],
    ['x-dup', 'first'],
    ['x-dup', 'second'],
  ],
  url: 'https://acme.velmora.test/api/v1/me',
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  invoke.mockReset();
});

describe('apiFetch', () => {
  it('sends the request in the native shape and reads the answer', async () => {
    invoke.mockResolvedValueOnce(frame(META, '{"a":1}'));
    const res = await apiFetch('https://acme.velmora.test/api/v1/me', {
      method: 'post',
      headers: { Authorization: 'Bearer t' },
      body: '{}',
    });
    expect(invoke).toHaveBeenCalledWith('api_fetch', {
      method: 'POST',
      url: 'https://acme.velmora.test/api/v1/me',
      headers: { Authorization: 'Bearer t' },
      body: '{}',
      followRedirects: true,
      cancelId: null,
    });
    expect(res).toMatchObject({ status: 200, statusText: 'OK', ok: true, type: 'basic', url: META.url });
    expect(res.headers.get('Content-Type')).toBe('application/json');
    expect(res.headers.get('X-DUP')).toBe('second');
    expect(res.headers.get('missing')).toBeNull();
    expect(await res.json()).toEqual({ a: 1 });
    expect(await res.text()).toBe('{"a":1}');
    expect(new Uint8Array(await res.arrayBuffer()).length).toBe(7);
    expect((await res.blob()).type).toBe('application/json');
  });

  it('leaves the body out when absent, follows unless manual, and types a blob only with a content type', async () => {
    invoke.mockResolvedValue(frame({ ...META, status: 302, headers: [] }));
    const res = await apiFetch('https://acme.velmora.test/x', { redirect: 'manual' });
    const args = invoke.mock.calls[0][1] as Record<string, unknown>;
    expect(args).not.toHaveProperty('body');
    expect(args).toMatchObject({ method: 'GET', headers: {}, followRedirects: false });
    expect(res.ok).toBe(false);
    expect((await res.blob()).type).toBe('');
    await apiFetch('https://acme.velmora.test/x', { redirect: 'follow' });
    expect(invoke.mock.calls[1][1]).toMatchObject({ followRedirects: true });
  });

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
  ])('ok for status %i is %s', async (status, ok) => {
    invoke.mockResolvedValueOnce(frame({ ...META, status }));
    expect((await apiFetch('https://acme.velmora.test/')).ok).toBe(ok);
  });

  it('passes the native error text through unchanged, and frame errors as Errors', async () => {
    invoke.mockRejectedValueOnce('URL kapsam dışı: http://x/');
    await expect(apiFetch('http://x/')).rejects.toBe('URL kapsam dışı: http://x/');
    invoke.mockResolvedValueOnce(new Uint8Array(2).buffer);
    await expect(apiFetch('https://acme.velmora.test/')).rejects.toThrow(
      'api_fetch çerçevesi kısa (başlıksız)',
    );
  });

  it('rejects an already aborted signal without calling native code', async () => {
    const c = new AbortController();
    c.abort();
    await expect(apiFetch('https://acme.velmora.test/', { signal: c.signal })).rejects.toMatchObject({
      name: 'AbortError',
      message: 'istek iptal edildi',
    });
    expect(invoke).not.toHaveBeenCalled();
  });

  it('turns an abort into api_fetch_cancel with the request cancel id and swallows the late answer', async () => {
    const native = deferred<ArrayBuffer>();
    invoke.mockImplementation((cmd: string) =>
      cmd === 'api_fetch' ? native.promise : Promise.resolve(null),
    );
    const c = new AbortController();
    const p = apiFetch('https://acme.velmora.test/stall', { signal: c.signal });
    c.abort();
    await expect(p).rejects.toMatchObject({ name: 'AbortError', message: 'istek iptal edildi' });
    const cancelId = (invoke.mock.calls[0][1] as { cancelId: string }).cancelId;
    expect(cancelId).toMatch(/^[0-9a-f-]{36}$/);
    expect(invoke).toHaveBeenCalledWith('api_fetch_cancel', { cancelId });
    native.reject('istek iptal edildi');
    await Promise.resolve();
  });

  it('still rejects with the abort error when the abort comes after the native answer', async () => {
    const native = deferred<ArrayBuffer>();
    invoke.mockImplementation((cmd: string) =>
      cmd === 'api_fetch' ? native.promise : Promise.reject('nothing'),
    );
    const c = new AbortController();
    const p = apiFetch('https://acme.velmora.test/', { signal: c.signal });
    native.resolve(frame(META));
    c.abort();
    await expect(p).rejects.toMatchObject({ name: 'AbortError' });
    expect(invoke.mock.calls.map((x) => x[0])).toEqual(['api_fetch', 'api_fetch_cancel']);
  });

  it('gives each abortable request its own cancel id and removes its abort listener', async () => {
    invoke.mockResolvedValue(frame(META));
    const c = new AbortController();
    const remove = vi.spyOn(c.signal, 'removeEventListener');
    await apiFetch('https://acme.velmora.test/a', { signal: c.signal });
    await apiFetch('https://acme.velmora.test/b', { signal: c.signal });
    const ids = invoke.mock.calls.map((x) => (x[1] as { cancelId: string }).cancelId);
    expect(new Set(ids).size).toBe(2);
    expect(remove).toHaveBeenCalledTimes(2);
    c.abort();
    expect(invoke).toHaveBeenCalledTimes(2);
  });
});
