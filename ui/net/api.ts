// The REST client: one authorised request function (session, pin, bearer, one renewal and retry
// on 401, uniform ApiError) and the workspace's endpoints as typed methods.
import { appVersionField } from '../app/version';
import { currentLanguage, translate } from '../resources/i18n';
import { apiFetch, type BridgeResponse } from './apiFetch';
import { apiBase } from './hosts';
import { pinLoginTarget, pinSessionHost } from './pins';
import { AuthLostError, getAccessToken, readSession, refreshSession, type SignInReply } from './session';

export const CLIENT_VERSION = '1.5.0';

export type ClientPlatform = 'macos' | 'windows';

// The server knows only these two values; every other desktop reports itself as "windows".
export function clientPlatform(platformText?: string): ClientPlatform {
  const text = platformText ?? (typeof navigator === 'undefined' ? '' : (navigator.platform ?? ''));
  return text.toLowerCase().includes('mac') ? 'macos' : 'windows';
}

// What the user reads names the real system, even where the server only knows "windows".
const SYSTEM_NAMES: ReadonlyArray<readonly [string, string]> = [
  ['mac', 'Mac'],
  ['win', 'Windows'],
  ['linux', 'Linux'],
  ['cros', 'ChromeOS'],
  ['freebsd', 'FreeBSD'],
  ['openbsd', 'OpenBSD'],
];

/** The name of the system this page runs on, for display only; null when the text names none. */
export function systemName(platformText?: string): string | null {
  const text = (
    platformText ?? (typeof navigator === 'undefined' ? '' : (navigator.platform ?? ''))
  ).toLowerCase();
  return SYSTEM_NAMES.find(([needle]) => text.includes(needle))?.[1] ?? null;
}

export function clientHeaders(): Record<string, string> {
  return {
    'X-Client-Platform': clientPlatform(),
    'X-Client-Version': CLIENT_VERSION,
  };
}

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly retryable: boolean;
  readonly details?: unknown;
  constructor(status: number, code: string, message: string, retryable = false, details?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.retryable = retryable;
    if (details !== undefined) this.details = details;
  }
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

export async function apiErrorFrom(res: BridgeResponse): Promise<ApiError> {
  let body: unknown;
  try {
    body = await res.json();
  } catch {
    return new ApiError(res.status, 'UNKNOWN', res.statusText);
  }
  const envelope =
    body && typeof body === 'object'
      ? ((body as { error?: unknown }).error as Record<string, unknown> | undefined)
      : undefined;
  const e = envelope && typeof envelope === 'object' ? envelope : {};
  return new ApiError(
    res.status,
    typeof e.code === 'string' ? e.code : 'UNKNOWN',
    typeof e.message === 'string' ? e.message : res.statusText,
    typeof e.retryable === 'boolean' ? e.retryable : false,
    e.details,
  );
}

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  method?: string;
  query?: Record<string, QueryValue>;
  body?: unknown;
}

async function readJson<T>(res: BridgeResponse): Promise<T> {
  if (res.status === 204) return undefined as T;
  const text = await res.text();
  if (!text) return undefined as T;
  return JSON.parse(text) as T;
}

function urlOf(host: string, path: string, query?: Record<string, QueryValue>): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query ?? {})) {
    if (value !== undefined) params.set(key, String(value));
  }
  const search = params.toString();
  return apiBase(host) + path + (search ? `?${search}` : '');
}

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  return authorised<T>(path, options, false);
}

async function authorised<T>(path: string, options: RequestOptions, retried: boolean): Promise<T> {
  const session = await readSession();
  if (!session) throw new AuthLostError('NO_SESSION');
  await pinSessionHost(session.host);
  const token = await getAccessToken();
  const headers = clientHeaders();
  if (token) headers.Authorization = `Bearer ${token}`;
  const hasBody = options.body !== undefined;
  if (hasBody) headers['Content-Type'] = 'application/json';
  const res = await apiFetch(urlOf(session.host, path, options.query), {
    method: options.method ?? 'GET',
    headers,
    ...(hasBody ? { body: JSON.stringify(options.body) } : {}),
  });
  if (res.status === 401 && !retried) {
    await refreshSession();
    return authorised<T>(path, options, true);
  }
  if (!res.ok) throw await apiErrorFrom(res);
  return readJson<T>(res);
}

export async function fetchFileBlob(path: string): Promise<Blob> {
  const session = await readSession();
  if (!session) throw new AuthLostError('NO_SESSION');
  const token = await getAccessToken();
  const headers = clientHeaders();
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await apiFetch(urlOf(session.host, path), {
    method: 'GET',
    headers,
  });
  if (!res.ok) throw await apiErrorFrom(res);
  return res.blob();
}

export interface FileDownloadRequest {
  url: string;
  headers: Record<string, string>;
}

/** The authorised GET of a file's bytes, for the native side to run (streams, saving to disk). */
export async function fileDownloadRequest(fileId: string): Promise<FileDownloadRequest> {
  const session = await readSession();
  if (!session) throw new AuthLostError('NO_SESSION');
  const token = await getAccessToken();
  const headers = clientHeaders();
  if (token) headers.Authorization = `Bearer ${token}`;
  return { url: urlOf(session.host, `/files/${seg(fileId)}/download`), headers };
}

async function publicRequest<T>(
  host: string,
  method: 'GET' | 'POST',
  path: string,
  body?: unknown,
): Promise<T> {
  await pinLoginTarget(host);
  const headers = clientHeaders();
  if (method === 'POST') headers['Content-Type'] = 'application/json';
  const res = await apiFetch(apiBase(host) + path, {
    method,
    headers,
    ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
  });
  if (!res.ok) throw await apiErrorFrom(res);
  return readJson<T>(res);
}

// Every path parameter is one encoded segment, so an id from a deep link cannot reach another
// path; "." and ".." survive encoding and would be resolved away by URL parsers, so they are refused.
export function seg(value: string | number): string {
  const text = encodeURIComponent(String(value));
  if (text === '.' || text === '..') throw new Error(`invalid path parameter: ${text}`);
  return text;
}

export interface DeviceRecord {
  id?: string;
  platform: ClientPlatform;
  deviceName: string;
  appVersion?: string;
  locale: string;
}

export function deviceRecord(): DeviceRecord {
  const id = localStorage.getItem('velmora.deviceId');
  return {
    ...(id ? { id } : {}),
    platform: clientPlatform(),
    deviceName: translate('common:deviceName'),
    ...appVersionField(),
    locale: currentLanguage(),
  };
}

// Answer records belong to the features that read them; here they stay open objects.
export type Json = Record<string, unknown>;
export interface Page<T = Json> {
  items: T[];
  nextCursor?: string | null;
}
export interface UploadTarget {
  fileId: string;
  uploadUrl: string;
  headers: Record<string, string>;
}
export interface AvatarSpec {
  name: string;
  sizeBytes: number;
  mime: string;
  width: number;
  height: number;
}
export interface AvatarAnswer {
  avatarUrl: string | null;
  avatarFileId?: string | null;
}
export interface MembersAnswer {
  members: Json[];
}
export type ConversationPatch =
  | { pinned: boolean }
  | { favorite: boolean }
  | { muted: boolean }
  | { mutedUntil: string | number | null }
  | { markedUnread: boolean }
  | { archived: boolean }
  | { name: string };

export const api = {
  // Sign-in, reset, invitation, version and legal texts: against a host, without a session.
  login: async (host: string, email: string, password: string) =>
    publicRequest<SignInReply>(host, 'POST', '/auth/login', {
      email,
      password,
      device: deviceRecord(),
    }),
  resetRequest: async (host: string, email: string) =>
    publicRequest<void>(host, 'POST', '/auth/reset/request', { email }),
  resetVerify: async (host: string, email: string, code: string) =>
    publicRequest<{ resetTicket: string }>(host, 'POST', '/auth/reset/verify', {
      email,
      code,
    }),
  resetComplete: async (host: string, resetTicket: string, newPassword: string): Promise<void> => {
    await publicRequest<unknown>(host, 'POST', '/auth/reset/complete', {
      resetTicket,
      newPassword,
    });
  },
  invitePreview: async (host: string, token: string) =>
    publicRequest<Json>(host, 'GET', `/invites/${seg(token)}`),
  inviteComplete: async (
    host: string,
    token: string,
    password: string,
    kvkkVersion: number,
    consents: unknown[] = [],
  ) =>
    publicRequest<SignInReply>(host, 'POST', `/invites/${seg(token)}/complete`, {
      password,
      kvkkVersion,
      ...(consents.length > 0 ? { consents } : {}),
      device: deviceRecord(),
    }),
  versionCheck: async (host: string) =>
    publicRequest<{ latestVersion: string; forceUpdate: boolean }>(host, 'GET', '/app/version-check'),
  kvkkTexts: async (host: string) => publicRequest<Json[]>(host, 'GET', '/kvkk/texts'),

  // Session and account.
  logout: async () => apiRequest<void>('/auth/logout', { method: 'POST' }),
  kvkkAccept: async (version: number, kind = 'aydinlatma', source?: string) =>
    apiRequest<void>('/kvkk/accept', {
      method: 'POST',
      body: { version, kind, ...(source !== undefined ? { source } : {}) },
    }),
  me: async () => apiRequest<{ user: Json; tenant: Json; settings: Json; kvkk: Json }>('/me'),
  patchStatusMessage: async (statusMessage: string | null, clearAfter?: string | number | null) =>
    apiRequest<void>('/me/status-message', {
      method: 'PATCH',
      body: clearAfter === undefined ? { statusMessage } : { statusMessage, clearAfter },
    }),
  patchStatus: async (status: string) =>
    apiRequest<void>('/me/status', { method: 'PATCH', body: { status } }),
  getSettings: async () => apiRequest<Json>('/me/settings'),
  putSettings: async (settings: Json) => apiRequest<void>('/me/settings', { method: 'PUT', body: settings }),
  myDevices: async () => apiRequest<Page>('/me/devices'),
  revokeMyDevice: async (deviceId: string) =>
    apiRequest<void>(`/me/devices/${seg(deviceId)}/revoke`, { method: 'POST' }),
  updateDeviceLocale: async (locale: string) =>
    apiRequest<void>('/devices/me/push-tokens', {
      method: 'PUT',
      body: { locale, ...appVersionField() },
    }),
  stampDeviceVersion: async (): Promise<void> => {
    const version = appVersionField();
    if (version.appVersion === undefined) return;
    await apiRequest<void>('/devices/me/push-tokens', {
      method: 'PUT',
      body: version,
    });
  },
  createAvatar: async (spec: AvatarSpec) =>
    apiRequest<UploadTarget>('/me/avatar', { method: 'POST', body: spec }),
  completeAvatar: async (fileId: string) =>
    apiRequest<AvatarAnswer>('/me/avatar/complete', {
      method: 'POST',
      body: { fileId },
    }),
  removeAvatar: async () => apiRequest<AvatarAnswer>('/me/avatar', { method: 'DELETE' }),

  // People and conversations.
  directory: async (q?: string, cursor?: string | null, limit = 200) =>
    apiRequest<Page>('/directory', {
      query: { q: q ? q : undefined, cursor, limit },
    }),
  user: async (id: string) => apiRequest<Json>(`/users/${seg(id)}`),
  createDirect: async (peerUserId: string) =>
    apiRequest<Json>('/conversations', {
      method: 'POST',
      body: { type: 'direct', peerUserId },
    }),
  createGroup: async (name: string, memberIds: string[]) =>
    apiRequest<Json>('/conversations', {
      method: 'POST',
      body: { type: 'group', name, memberIds },
    }),
  conversations: async (cursor?: string | null, limit = 100) =>
    apiRequest<Page>('/conversations', { query: { cursor, limit } }),
  conversation: async (id: string) => apiRequest<Json>(`/conversations/${seg(id)}`),
  sync: async (since?: string | number | null) =>
    apiRequest<{
      removedConversationIds: string[];
      syncCursor: string | number | null;
    }>('/sync', {
      query: { since },
    }),
  patchConversation: async (id: string, patch: ConversationPatch) =>
    apiRequest<Json>(`/conversations/${seg(id)}`, {
      method: 'PATCH',
      body: patch,
    }),
  deleteConversation: async (id: string) =>
    apiRequest<void>(`/conversations/${seg(id)}/delete`, { method: 'POST' }),
  messages: async (
    id: string,
    { afterSeq, beforeSeq, limit = 50 }: { afterSeq?: number; beforeSeq?: number; limit?: number } = {},
  ) =>
    apiRequest<{ items: Json[]; hasMore: boolean }>(`/conversations/${seg(id)}/messages`, {
      query: { afterSeq, beforeSeq, limit },
    }),
  conversationChanges: async (id: string, afterUpdateSeq?: number, limit = 200) =>
    apiRequest<{ items: Json[]; lastUpdateSeq: number }>(`/conversations/${seg(id)}/changes`, {
      query: { afterUpdateSeq, limit },
    }),
  receipts: async (convId: string, messageId: string) =>
    apiRequest<Json>(`/conversations/${seg(convId)}/messages/${seg(messageId)}/receipts`),
  messageReactions: async (convId: string, messageId: string) =>
    apiRequest<Page>(`/conversations/${seg(convId)}/messages/${seg(messageId)}/reactions`),
  addMembers: async (id: string, memberIds: string[], history?: unknown) =>
    apiRequest<MembersAnswer>(`/conversations/${seg(id)}/members`, {
      method: 'POST',
      body: history === undefined ? { memberIds } : { memberIds, history },
    }),
  removeMember: async (id: string, userId: string) =>
    apiRequest<MembersAnswer>(`/conversations/${seg(id)}/members/${seg(userId)}`, { method: 'DELETE' }),
  grantAdmin: async (id: string, userId: string) =>
    apiRequest<MembersAnswer>(`/conversations/${seg(id)}/admins/${seg(userId)}`, { method: 'POST' }),
  revokeAdmin: async (id: string, userId: string) =>
    apiRequest<MembersAnswer>(`/conversations/${seg(id)}/admins/${seg(userId)}`, { method: 'DELETE' }),
  leaveConversation: async (id: string) =>
    apiRequest<void>(`/conversations/${seg(id)}/leave`, { method: 'POST' }),
  createConversationAvatar: async (id: string, spec: AvatarSpec) =>
    apiRequest<UploadTarget>(`/conversations/${seg(id)}/avatar`, {
      method: 'POST',
      body: spec,
    }),
  completeConversationAvatar: async (id: string, fileId: string) =>
    apiRequest<{ avatarUrl: string | null }>(`/conversations/${seg(id)}/avatar/complete`, {
      method: 'POST',
      body: { fileId },
    }),
  removeConversationAvatar: async (id: string) =>
    apiRequest<{ avatarUrl: string | null }>(`/conversations/${seg(id)}/avatar`, { method: 'DELETE' }),

  // Files.
  createFile: async (spec: Json) => apiRequest<UploadTarget>('/files', { method: 'POST', body: spec }),
  completeFile: async (fileId: string) =>
    apiRequest<void>(`/files/${seg(fileId)}/complete`, { method: 'POST' }),
  downloadFile: async (fileId: string) => fetchFileBlob(`/files/${seg(fileId)}/download`),
  officePdf: async (fileId: string) => fetchFileBlob(`/files/${seg(fileId)}/office-pdf`),
  downloadThumbnail: async (fileId: string) => fetchFileBlob(`/files/${seg(fileId)}/thumbnail`),
  gallery: async (convId: string, type?: string, cursor?: string | null, limit = 50) =>
    apiRequest<Page>(`/conversations/${seg(convId)}/files`, {
      query: { type, cursor, limit },
    }),
  meFiles: async (type?: string, cursor?: string | null, limit = 50, q?: string) =>
    apiRequest<Page>('/me/files', { query: { type, cursor, limit, q } }),

  // Calls.
  callHistory: async (cursor?: string | null, limit = 100) =>
    apiRequest<Page>('/calls/history', { query: { cursor, limit } }),
  deleteCallEntry: async (id: string) => apiRequest<void>(`/calls/history/${seg(id)}`, { method: 'DELETE' }),
  iceConfig: async () => apiRequest<Json>('/rtc/ice-config'),
  pstnStatus: async (): Promise<Json | null> => {
    try {
      return await apiRequest<Json>('/pstn/status');
    } catch (error) {
      if (isApiError(error) && error.status === 404) return null;
      throw error;
    }
  },

  // Activity and tasks.
  activity: async (cursor?: string | null, filter = 'all', limit = 30) =>
    apiRequest<Page>('/me/activity', {
      query: { cursor, filter: filter === 'all' ? undefined : filter, limit },
    }),
  activityUnreadCount: async () => apiRequest<{ count: number }>('/me/activity/unread-count'),
  activityRead: async (body: { ids: string[] } | { all: true }) =>
    apiRequest<void>('/me/activity/read', { method: 'POST', body }),
  activitySeen: async () => apiRequest<void>('/me/activity/seen', { method: 'POST' }),
  createTask: async (convId: string, task: Json) =>
    apiRequest<Json>(`/conversations/${seg(convId)}/tasks`, {
      method: 'POST',
      body: task,
    }),
  convTasks: async (
    convId: string,
    { status, cursor, limit = 50 }: { status?: string; cursor?: string | null; limit?: number } = {},
  ) =>
    apiRequest<Page>(`/conversations/${seg(convId)}/tasks`, {
      query: { status, cursor, limit },
    }),
  task: async (id: string) => apiRequest<Json>(`/tasks/${seg(id)}`),
  patchTask: async (id: string, patch: Json) =>
    apiRequest<Json>(`/tasks/${seg(id)}`, { method: 'PATCH', body: patch }),
  setTaskStatus: async (id: string, to: string) =>
    apiRequest<Json>(`/tasks/${seg(id)}/status`, {
      method: 'POST',
      body: { to },
    }),
  deleteTask: async (id: string) => apiRequest<void>(`/tasks/${seg(id)}`, { method: 'DELETE' }),
  restoreTask: async (id: string) => apiRequest<Json>(`/tasks/${seg(id)}/restore`, { method: 'POST' }),
  meTasks: async ({
    role,
    status,
    cursor,
    limit = 50,
  }: {
    role?: string;
    status?: string;
    cursor?: string | null;
    limit?: number;
  } = {}) => apiRequest<Page>('/me/tasks', { query: { role, status, cursor, limit } }),
  meTaskCounts: async (since?: string | number | null) =>
    apiRequest<Json & { serverTime: string }>('/me/tasks/counts', {
      query: { since },
    }),
};

export type Api = typeof api;
