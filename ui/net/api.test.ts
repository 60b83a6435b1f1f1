import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { BridgeResponse } from './apiFetch';
import { createSecretStore, response, sessionRecord, type FetchCall, type SecretStore } from './net.fixture';

const h = vi.hoisted(() => ({
  invoke: vi.fn(),
  apiFetch: vi.fn(),
  pinSessionHost: vi.fn(),
  pinLoginTarget: vi.fn(),
  clearHostPins: vi.fn(),
  version: { appVersion: '1.5.2' } as { appVersion?: string },
}));

vi.mock('../shell', () => ({ invoke: h.invoke }));
vi.mock('./apiFetch', () => ({ apiFetch: h.apiFetch }));
vi.mock('./pins', () => ({
  pinSessionHost: h.pinSessionHost,
  pinLoginTarget: h.pinLoginTarget,
  clearHostPins: h.clearHostPins,
}));
vi.mock('../app/version', () => ({
  appVersionField: () => ({ ...h.version }),
}));
vi.mock('../resources/i18n', () => ({
  currentLanguage: () => 'fr',
  translate: (key: string) => (key === 'common:deviceName' ? 'Ordinateur de bureau' : key),
}));

import {
  api,
  apiErrorFrom,
  apiRequest,
  ApiError,
  clientPlatform,
  CLIENT_VERSION,
  fetchFileBlob,
  systemName,
} from './api';
import { AuthLostError, clearSession } from './session';

const HOST = 'acme.velmora.test';
const BASE = `https://${HOST}/api/v1`;
let secrets: SecretStore;
let calls: FetchCall[];
let server: (call: FetchCall) => Promise<BridgeResponse>;
let refreshes = 0;
let refreshAnswer: (() => BridgeResponse) | null = null;

const requests = () => calls.filter((c) => !c.url.endsWith('/auth/refresh'));

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') });
  localStorage.clear();
  secrets = createSecretStore();
  h.invoke.mockImplementation((cmd: string, args?: unknown) => secrets.invoke(cmd, args));
  await clearSession();
  secrets.values.set('session', JSON.stringify(sessionRecord(600_000)));
  calls = [];
  refreshes = 0;
  refreshAnswer = null;
  h.version = { appVersion: '1.5.2' };
  server = async () => response(200, { ok: true });
  h.apiFetch.mockImplementation((url: string, opts: Omit<FetchCall, 'url'>) => {
    const call = { url, ...opts };
    calls.push(call);
    if (url.endsWith('/auth/refresh')) {
      refreshes += 1;
      if (refreshAnswer) return Promise.resolve(refreshAnswer());
      return Promise.resolve(
        response(200, {
          deviceId: 'dev-1',
          refreshToken: `R${refreshes}`,
          accessToken: `A${refreshes}`,
          accessExpiresIn: 900,
        }),
      );
    }
    return server(call);
  });
  h.pinSessionHost.mockResolvedValue(undefined);
  h.pinLoginTarget.mockResolvedValue(undefined);
  h.clearHostPins.mockResolvedValue(undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('apiRequest', () => {
  it('sends the client headers, the bearer, the JSON body and the defined query values', async () => {
    await apiRequest('/things', {
      method: 'PATCH',
      body: { a: 1 },
      query: { q: 'a b', n: 2, none: undefined, nil: null },
    });
    expect(h.pinSessionHost).toHaveBeenCalledWith(HOST);
    expect(calls).toEqual([
      {
        url: `${BASE}/things?q=a+b&n=2&nil=null`,
        method: 'PATCH',
        headers: {
          'X-Client-Platform': clientPlatform(),
          'X-Client-Version': '1.5.0',
          Authorization: 'Bearer A0',
          'Content-Type': 'application/json',
        },
        body: '{"a":1}',
      },
    ]);
  });

  it('a GET carries neither a body nor a content type', async () => {
    await apiRequest('/me');
    expect(calls[0].method).toBe('GET');
    expect(calls[0].body).toBeUndefined();
    expect(calls[0].headers).not.toHaveProperty('Content-Type');
  });

  it.each([
    { platform: 'MacIntel', value: 'macos', shown: 'Mac' },
    { platform: 'macOS', value: 'macos', shown: 'Mac' },
    { platform: 'Win32', value: 'windows', shown: 'Windows' },
    { platform: 'Linux x86_64', value: 'windows', shown: 'Linux' },
    { platform: 'Linux aarch64', value: 'windows', shown: 'Linux' },
    { platform: 'FreeBSD amd64', value: 'windows', shown: 'FreeBSD' },
    { platform: '', value: 'windows', shown: null },
  ])('platform "$platform" is reported as $value and shown as $shown', ({ platform, value, shown }) => {
    expect(clientPlatform(platform)).toBe(value);
    expect(systemName(platform)).toBe(shown);
  });

  it('a 401 then a 200 refreshes once and returns the retry’s JSON', async () => {
    let n = 0;
    server = async () =>
      ++n === 1 ? response(401, { error: { code: 'TOKEN_EXPIRED' } }) : response(200, { n });
    await expect(apiRequest('/me')).resolves.toEqual({ n: 2 });
    expect(refreshes).toBe(1);
    expect(requests().map((c) => c.headers.Authorization)).toEqual(['Bearer A0', 'Bearer A1']);
  });

  it('a second 401 gives ApiError 401 after exactly one refresh', async () => {
    server = async () => response(401, { error: { code: 'TOKEN_EXPIRED', message: 'expired' } });
    const error = await apiRequest('/me').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({
      name: 'ApiError',
      status: 401,
      code: 'TOKEN_EXPIRED',
      message: 'expired',
    });
    expect(refreshes).toBe(1);
    expect(requests()).toHaveLength(2);
  });

  it('ten requests failing with 401 together cause one refresh and one retry each', async () => {
    server = async (call) =>
      call.headers.Authorization === 'Bearer A0' ? response(401) : response(200, { ok: 1 });
    const answers = await Promise.all(Array.from({ length: 10 }, () => apiRequest('/me')));
    expect(answers).toEqual(Array(10).fill({ ok: 1 }));
    expect(refreshes).toBe(1);
    expect(requests()).toHaveLength(20);
  });

  it('a refresh that loses the session rejects the request with its AuthLostError', async () => {
    server = async () => response(401);
    refreshAnswer = () => response(401, { error: { code: 'X' } });
    await expect(apiRequest('/me')).rejects.toMatchObject({
      name: 'AuthLostError',
      code: 'X',
    });
    expect(secrets.values.has('session')).toBe(false);
    expect(requests()).toHaveLength(1);
  });

  it('without a session: AuthLostError NO_SESSION and nothing sent', async () => {
    await clearSession();
    const error = await apiRequest('/me').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AuthLostError);
    expect(error).toMatchObject({ code: 'NO_SESSION' });
    await expect(fetchFileBlob('/files/f/download')).rejects.toMatchObject({
      code: 'NO_SESSION',
    });
    expect(calls).toHaveLength(0);
  });

  it('a host pin refusal propagates before anything is sent', async () => {
    const pinError = Object.assign(new Error('IP-literal pinlenemez — sunucu alan adıyla tanımlanmalı'), {
      name: 'HostPinError',
      host: HOST,
    });
    h.pinSessionHost.mockRejectedValueOnce(pinError);
    await expect(apiRequest('/me')).rejects.toBe(pinError);
    expect(calls).toHaveLength(0);
  });

  it.each([
    { name: '204', answer: response(204), result: undefined },
    {
      name: '200 with an empty body',
      answer: response(200, ''),
      result: undefined,
    },
    { name: '200 with JSON', answer: response(200, [1, 2]), result: [1, 2] },
  ])('$name resolves to its JSON or undefined', async ({ answer, result }) => {
    server = async () => answer;
    await expect(apiRequest('/x')).resolves.toEqual(result);
  });

  it('a 200 with invalid JSON rejects with the parse error', async () => {
    server = async () => response(200, '{nope');
    await expect(apiRequest('/x')).rejects.toBeInstanceOf(SyntaxError);
  });

  it('a bridge rejection reaches the caller unchanged', async () => {
    server = () => Promise.reject('istek iptal edildi');
    await expect(apiRequest('/x')).rejects.toBe('istek iptal edildi');
  });
});

describe('apiErrorFrom', () => {
  it.each([
    {
      name: 'a non-JSON 500',
      answer: response(500, '<html>oops</html>', {
        statusText: 'Internal Server Error',
      }),
      error: {
        status: 500,
        code: 'UNKNOWN',
        message: 'Internal Server Error',
        retryable: false,
        details: undefined,
      },
    },
    {
      name: 'an envelope without message',
      answer: response(409, { error: { code: 'LAST_ADMIN' } }, { statusText: 'Conflict' }),
      error: {
        status: 409,
        code: 'LAST_ADMIN',
        message: 'Conflict',
        retryable: false,
        details: undefined,
      },
    },
    {
      name: 'a full envelope',
      answer: response(429, {
        error: {
          code: 'RATE_LIMITED',
          message: 'slow down',
          retryable: true,
          details: { retryAfter: 61 },
        },
      }),
      error: {
        status: 429,
        code: 'RATE_LIMITED',
        message: 'slow down',
        retryable: true,
        details: { retryAfter: 61 },
      },
    },
    {
      name: 'JSON without an envelope',
      answer: response(400, { message: 'bad' }, { statusText: 'Bad Request' }),
      error: {
        status: 400,
        code: 'UNKNOWN',
        message: 'Bad Request',
        retryable: false,
        details: undefined,
      },
    },
  ])('$name', async ({ answer, error }) => {
    const e = await apiErrorFrom(answer);
    expect(e).toBeInstanceOf(ApiError);
    expect({
      status: e.status,
      code: e.code,
      message: e.message,
      retryable: e.retryable,
      details: e.details,
    }).toEqual(error);
  });
});

describe('endpoint table', () => {
  const cases: {
    name: string;
    run: () => Promise<unknown>;
    method: string;
    url: string;
    body?: unknown;
  }[] = [
    {
      name: 'logout',
      run: () => api.logout(),
      method: 'POST',
      url: '/auth/logout',
    },
    { name: 'me', run: () => api.me(), method: 'GET', url: '/me' },
    {
      name: 'kvkkAccept defaults',
      run: () => api.kvkkAccept(3),
      method: 'POST',
      url: '/kvkk/accept',
      body: { version: 3, kind: 'aydinlatma' },
    },
    {
      name: 'kvkkAccept with a source',
      run: () => api.kvkkAccept(3, 'acik_riza', 'settings'),
      method: 'POST',
      url: '/kvkk/accept',
      body: { version: 3, kind: 'acik_riza', source: 'settings' },
    },
    {
      name: 'patchStatusMessage without clearAfter',
      run: () => api.patchStatusMessage('away'),
      method: 'PATCH',
      url: '/me/status-message',
      body: { statusMessage: 'away' },
    },
    {
      name: 'patchStatusMessage with clearAfter',
      run: () => api.patchStatusMessage('away', '1h'),
      method: 'PATCH',
      url: '/me/status-message',
      body: { statusMessage: 'away', clearAfter: '1h' },
    },
    {
      name: 'patchStatus',
      run: () => api.patchStatus('dnd'),
      method: 'PATCH',
      url: '/me/status',
      body: { status: 'dnd' },
    },
    {
      name: 'putSettings',
      run: () => api.putSettings({ showOnline: false }),
      method: 'PUT',
      url: '/me/settings',
      body: { showOnline: false },
    },
    {
      name: 'revokeMyDevice',
      run: () => api.revokeMyDevice('d/1'),
      method: 'POST',
      url: '/me/devices/d%2F1/revoke',
    },
    {
      name: 'updateDeviceLocale',
      run: () => api.updateDeviceLocale('ru'),
      method: 'PUT',
      url: '/devices/me/push-tokens',
      body: { locale: 'ru', appVersion: '1.5.2' },
    },
    {
      name: 'stampDeviceVersion',
      run: () => api.stampDeviceVersion(),
      method: 'PUT',
      url: '/devices/me/push-tokens',
      body: { appVersion: '1.5.2' },
    },
    {
      name: 'removeAvatar',
      run: () => api.removeAvatar(),
      method: 'DELETE',
      url: '/me/avatar',
    },
    {
      name: 'directory with an empty search',
      run: () => api.directory(''),
      method: 'GET',
      url: '/directory?limit=200',
    },
    {
      name: 'directory with a search and cursor',
      run: () => api.directory('ayşe', 'c2', 20),
      method: 'GET',
      url: '/directory?q=ay%C5%9Fe&cursor=c2&limit=20',
    },
    {
      name: 'createDirect',
      run: () => api.createDirect('u2'),
      method: 'POST',
      url: '/conversations',
      body: { type: 'direct', peerUserId: 'u2' },
    },
    {
      name: 'createGroup',
      run: () => api.createGroup('Ekip', ['u2', 'u3']),
      method: 'POST',
      url: '/conversations',
      body: { type: 'group', name: 'Ekip', memberIds: ['u2', 'u3'] },
    },
    {
      name: 'conversations',
      run: () => api.conversations(),
      method: 'GET',
      url: '/conversations?limit=100',
    },
    {
      name: 'conversation with a hostile id',
      run: () => api.conversation('c1/../../me?x=1'),
      method: 'GET',
      url: '/conversations/c1%2F..%2F..%2Fme%3Fx%3D1',
    },
    {
      name: 'sync',
      run: () => api.sync('s9'),
      method: 'GET',
      url: '/sync?since=s9',
    },
    {
      name: 'patchConversation',
      run: () => api.patchConversation('c1', { muted: true }),
      method: 'PATCH',
      url: '/conversations/c1',
      body: { muted: true },
    },
    {
      name: 'deleteConversation',
      run: () => api.deleteConversation('c1'),
      method: 'POST',
      url: '/conversations/c1/delete',
    },
    {
      name: 'messages',
      run: () => api.messages('c1', { beforeSeq: 40 }),
      method: 'GET',
      url: '/conversations/c1/messages?beforeSeq=40&limit=50',
    },
    {
      name: 'conversationChanges',
      run: () => api.conversationChanges('c1', 7),
      method: 'GET',
      url: '/conversations/c1/changes?afterUpdateSeq=7&limit=200',
    },
    {
      name: 'receipts',
      run: () => api.receipts('c#1', 'm 1'),
      method: 'GET',
      url: '/conversations/c%231/messages/m%201/receipts',
    },
    {
      name: 'messageReactions',
      run: () => api.messageReactions('c1', 'm1'),
      method: 'GET',
      url: '/conversations/c1/messages/m1/reactions',
    },
    {
      name: 'addMembers',
      run: () => api.addMembers('c1', ['u4']),
      method: 'POST',
      url: '/conversations/c1/members',
      body: { memberIds: ['u4'] },
    },
    {
      name: 'addMembers with history',
      run: () => api.addMembers('c1', ['u4'], false),
      method: 'POST',
      url: '/conversations/c1/members',
      body: { memberIds: ['u4'], history: false },
    },
    {
      name: 'removeMember',
      run: () => api.removeMember('c1', 'u4'),
      method: 'DELETE',
      url: '/conversations/c1/members/u4',
    },
    {
      name: 'grantAdmin',
      run: () => api.grantAdmin('c1', 'u4'),
      method: 'POST',
      url: '/conversations/c1/admins/u4',
    },
    {
      name: 'revokeAdmin',
      run: () => api.revokeAdmin('c1', 'u4'),
      method: 'DELETE',
      url: '/conversations/c1/admins/u4',
    },
    {
      name: 'leaveConversation',
      run: () => api.leaveConversation('c1'),
      method: 'POST',
      url: '/conversations/c1/leave',
    },
    {
      name: 'completeConversationAvatar',
      run: () => api.completeConversationAvatar('c1', 'f1'),
      method: 'POST',
      url: '/conversations/c1/avatar/complete',
      body: { fileId: 'f1' },
    },
    {
      name: 'completeFile',
      run: () => api.completeFile('f1'),
      method: 'POST',
      url: '/files/f1/complete',
    },
    {
      name: 'gallery',
      run: () => api.gallery('c1', 'image'),
      method: 'GET',
      url: '/conversations/c1/files?type=image&limit=50',
    },
    {
      name: 'meFiles',
      run: () => api.meFiles('doc', 'k', 10, 'rapor'),
      method: 'GET',
      url: '/me/files?type=doc&cursor=k&limit=10&q=rapor',
    },
    {
      name: 'callHistory',
      run: () => api.callHistory(),
      method: 'GET',
      url: '/calls/history?limit=100',
    },
    {
      name: 'deleteCallEntry',
      run: () => api.deleteCallEntry('k1'),
      method: 'DELETE',
      url: '/calls/history/k1',
    },
    {
      name: 'iceConfig',
      run: () => api.iceConfig(),
      method: 'GET',
      url: '/rtc/ice-config',
    },
    {
      name: 'activity with filter all',
      run: () => api.activity(),
      method: 'GET',
      url: '/me/activity?limit=30',
    },
    {
      name: 'activity with a filter',
      run: () => api.activity('x', 'mentions'),
      method: 'GET',
      url: '/me/activity?cursor=x&filter=mentions&limit=30',
    },
    {
      name: 'activityRead',
      run: () => api.activityRead({ all: true }),
      method: 'POST',
      url: '/me/activity/read',
      body: { all: true },
    },
    {
      name: 'activitySeen',
      run: () => api.activitySeen(),
      method: 'POST',
      url: '/me/activity/seen',
    },
    {
      name: 'convTasks',
      run: () => api.convTasks('c1', { status: 'open' }),
      method: 'GET',
      url: '/conversations/c1/tasks?status=open&limit=50',
    },
    {
      name: 'setTaskStatus',
      run: () => api.setTaskStatus('t1', 'done'),
      method: 'POST',
      url: '/tasks/t1/status',
      body: { to: 'done' },
    },
    {
      name: 'deleteTask',
      run: () => api.deleteTask('t1'),
      method: 'DELETE',
      url: '/tasks/t1',
    },
    {
      name: 'restoreTask',
      run: () => api.restoreTask('t1'),
      method: 'POST',
      url: '/tasks/t1/restore',
    },
    {
      name: 'meTasks',
      run: () => api.meTasks({ role: 'assignee' }),
      method: 'GET',
      url: '/me/tasks?role=assignee&limit=50',
    },
    {
      name: 'meTaskCounts',
      run: () => api.meTaskCounts('2026-01-01'),
      method: 'GET',
      url: '/me/tasks/counts?since=2026-01-01',
    },
  ];

  it.each(cases)('$name', async ({ run, method, url, body }) => {
    await run();
    expect(calls).toHaveLength(1);
    expect({
      method: calls[0].method,
      url: calls[0].url,
      body: calls[0].body && JSON.parse(calls[0].body),
    }).toEqual({
      method,
      url: BASE + url,
      body,
    });
    expect(calls[0].headers.Authorization).toBe('Bearer A0');
  });

  it.each(['.', '..'])('a path parameter "%s" is refused without a request', async (id) => {
    await expect(api.conversation(id)).rejects.toThrow('invalid path parameter');
    expect(calls).toHaveLength(0);
  });

  it('stampDeviceVersion sends nothing while the version is unknown', async () => {
    h.version = {};
    await api.stampDeviceVersion();
    await api.updateDeviceLocale('tr');
    expect(calls.map((c) => JSON.parse(c.body ?? ''))).toEqual([{ locale: 'tr' }]);
  });

  it.each([
    { status: 404, result: null },
    { status: 500, result: ApiError },
  ])('pstnStatus on $status', async ({ status, result }) => {
    server = async () => response(status, { error: { code: 'X' } });
    const outcome = await api.pstnStatus().catch((e: unknown) => e);
    if (result === null) expect(outcome).toBeNull();
    else expect(outcome).toMatchObject({ name: 'ApiError', status });
  });

  it.each([
    {
      name: 'downloadFile',
      run: () => api.downloadFile('f/1'),
      url: '/files/f%2F1/download',
    },
    {
      name: 'officePdf',
      run: () => api.officePdf('f1'),
      url: '/files/f1/office-pdf',
    },
    {
      name: 'downloadThumbnail',
      run: () => api.downloadThumbnail('f1'),
      url: '/files/f1/thumbnail',
    },
  ])('$name: a blob, and a 401 is not retried', async ({ run, url }) => {
    server = async () =>
      response(200, 'PDFDATA', {
        headers: { 'Content-Type': 'application/pdf' },
      });
    const blob = await run();
    expect(blob.type).toBe('application/pdf');
    expect(await blob.text()).toBe('PDFDATA');
    expect(calls[0]).toMatchObject({ url: BASE + url, method: 'GET' });
    expect(h.pinSessionHost).not.toHaveBeenCalled();

    server = async () => response(401);
    await expect(run()).rejects.toMatchObject({
      name: 'ApiError',
      status: 401,
    });
    expect(refreshes).toBe(0);
    expect(calls).toHaveLength(2);
  });
});

describe('sign-in group', () => {
  const LOGIN_HOST = 'other.velmora.test:8443';

  it('login pins the target, sends no bearer and a device record without id when none is stored', async () => {
    await api.login(LOGIN_HOST, 'ada@acme.test', 'pw');
    expect(h.pinLoginTarget).toHaveBeenCalledWith(LOGIN_HOST);
    expect(h.pinSessionHost).not.toHaveBeenCalled();
    expect(calls[0]).toMatchObject({
      url: `https://${LOGIN_HOST}/api/v1/auth/login`,
      method: 'POST',
      headers: {
        'X-Client-Platform': clientPlatform(),
        'X-Client-Version': CLIENT_VERSION,
        'Content-Type': 'application/json',
      },
    });
    expect(calls[0].headers).not.toHaveProperty('Authorization');
    expect(calls[0].body).toBe(
      JSON.stringify({
        email: 'ada@acme.test',
        password: 'pw',
        device: {
          platform: clientPlatform(),
          deviceName: 'Ordinateur de bureau',
          appVersion: '1.5.2',
          locale: 'fr',
        },
      }),
    );
  });

  it('the device record leads with the stored device id', async () => {
    localStorage.setItem('velmora.deviceId', 'dev-7');
    h.version = {};
    await api.login(LOGIN_HOST, 'a@b', 'pw');
    expect(JSON.parse(calls[0].body ?? '').device).toEqual({
      id: 'dev-7',
      platform: clientPlatform(),
      deviceName: 'Ordinateur de bureau',
      locale: 'fr',
    });
    expect(Object.keys(JSON.parse(calls[0].body ?? '').device)[0]).toBe('id');
  });

  it.each([
    {
      name: 'invitePreview',
      run: () => api.invitePreview(HOST, 'a/b?c#d'),
      method: 'GET',
      url: '/invites/a%2Fb%3Fc%23d',
    },
    {
      name: 'inviteComplete without consents',
      run: () => api.inviteComplete(HOST, 'tok/1', 'pw', 2),
      method: 'POST',
      url: '/invites/tok%2F1/complete',
      keys: ['password', 'kvkkVersion', 'device'],
    },
    {
      name: 'inviteComplete with consents',
      run: () => api.inviteComplete(HOST, 'tok', 'pw', 2, [{ kind: 'acik_riza' }]),
      method: 'POST',
      url: '/invites/tok/complete',
      keys: ['password', 'kvkkVersion', 'consents', 'device'],
    },
    {
      name: 'resetRequest',
      run: () => api.resetRequest(HOST, 'a@b'),
      method: 'POST',
      url: '/auth/reset/request',
      keys: ['email'],
    },
    {
      name: 'resetVerify',
      run: () => api.resetVerify(HOST, 'a@b', '123456'),
      method: 'POST',
      url: '/auth/reset/verify',
      keys: ['email', 'code'],
    },
    {
      name: 'versionCheck',
      run: () => api.versionCheck(HOST),
      method: 'GET',
      url: '/app/version-check',
    },
    {
      name: 'kvkkTexts',
      run: () => api.kvkkTexts(HOST),
      method: 'GET',
      url: '/kvkk/texts',
    },
  ])('$name', async ({ run, method, url, keys }) => {
    await run();
    expect(calls[0]).toMatchObject({ method, url: BASE + url });
    if (keys) expect(Object.keys(JSON.parse(calls[0].body ?? ''))).toEqual(keys);
    else expect(calls[0].headers).not.toHaveProperty('Content-Type');
    expect(calls[0].headers).not.toHaveProperty('Authorization');
  });

  it('resetComplete resolves to nothing even with a body, and failures are ApiErrors', async () => {
    await expect(api.resetComplete(HOST, 'T', 'Yeni-parola1')).resolves.toBeUndefined();
    server = async () => response(404, { error: { code: 'TENANT_NOT_FOUND' } });
    await expect(api.login(HOST, 'a@b', 'pw')).rejects.toMatchObject({
      name: 'ApiError',
      code: 'TENANT_NOT_FOUND',
    });
  });

  it('the sign-in group works without a session and a login pin refusal sends nothing', async () => {
    await clearSession();
    await expect(api.versionCheck(HOST)).resolves.toEqual({ ok: true });
    h.pinLoginTarget.mockRejectedValueOnce(Object.assign(new Error('kapsam dışı'), { name: 'HostPinError' }));
    await expect(api.login('evil.test', 'a@b', 'pw')).rejects.toMatchObject({
      name: 'HostPinError',
    });
    expect(calls).toHaveLength(1);
  });
});

it('the table has the 67 endpoint methods', () => {
  expect(Object.keys(api)).toHaveLength(67);
});
