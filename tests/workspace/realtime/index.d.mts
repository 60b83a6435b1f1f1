// Types of the realtime half of the workspace server, for the TypeScript tests that start it.
import type { IncomingMessage, Server as HttpServer, ServerResponse } from 'node:http';
import type { Server as HttpsServer } from 'node:https';
import type { Server as IoServer, Socket } from 'socket.io';

export const PROTOCOL_VERSION: 1;

export interface StoredMessage {
  id: string;
  convId: string;
  seq: number;
  createdAt: string;
  type: string;
  body: string;
  clientMessageId?: string;
  senderId?: string;
  [field: string]: unknown;
}

export interface MessageStore {
  conversations: Map<string, { seq: number; messages: StoredMessage[] }>;
  append(convId: string, fields?: Record<string, unknown>): StoredMessage;
  findByClientId(convId: string, clientMessageId: string): StoredMessage | null;
  page(convId: string, afterSeq: number, limit: number): { items: StoredMessage[]; hasMore: boolean };
  lastSeq(convId: string): number;
}

export interface TokenCheck {
  userId: string;
  tokenTtl?: number;
}

export interface TokenRegistry {
  issue(userId: string, ttlSec?: number): string;
  revoke(token: string): void;
  verify(token: string | null | undefined): TokenCheck | null;
}

export type RestHandler = (req: IncomingMessage, res: ServerResponse) => boolean;

export interface ReceivedEvent {
  event: string;
  payload: unknown;
  userId: string;
  sessionId: string;
  at: number;
}

export interface AckRuleOptions {
  events?: string[];
  times?: number;
}

export interface RealtimeServer {
  io: IoServer;
  store: MessageStore;
  tokens: TokenRegistry;
  received: ReceivedEvent[];
  handshakes: { auth: Record<string, unknown>; transport: string }[];
  refuseHandshake(code: string, options?: { times?: number; reason?: string; message?: string }): void;
  allowHandshake(): void;
  injectSys(event: string, payload?: unknown): void;
  emitToAll(event: string, payload: unknown): void;
  dropAcks(options?: AckRuleOptions): void;
  delayAcks(delayMs: number, options?: AckRuleOptions): void;
  ackWithCode(code: string, options?: AckRuleOptions & { retryable?: boolean }): void;
  clearAckRules(): void;
  killTransport(): void;
  pollingOnly(on: boolean): void;
  holdReady(on: boolean): void;
  silenceHeartbeat(on: boolean): void;
  sockets(): Socket[];
  close(): Promise<void>;
}

export function createMessageStore(): MessageStore;
export function createTokenRegistry(): TokenRegistry;
export function createRestHandler(options: {
  store: MessageStore;
  verifyToken: (token: string | null) => TokenCheck | null;
}): RestHandler;
export function attachRealtime(
  httpServer: HttpServer | HttpsServer,
  options?: {
    store?: MessageStore;
    tokens?: TokenRegistry;
    verifyToken?: (token: string | null | undefined) => TokenCheck | null;
    corsOrigin?: string | string[];
    heartbeatMs?: number;
  },
): RealtimeServer;
