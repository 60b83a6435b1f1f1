// The part of the main store the notification rules read, and what they call on it. The store
// hands these in through configureNotifications, so this module never imports the store.
import type { ClientSettings } from '../../prefs/settings';

export interface NotifChat {
  id: string;
  name: string;
  group?: boolean;
  lastSeq: number;
  myLastReadSeq: number;
  unread: number;
}

export interface NotifMessage {
  seq?: number | null;
  incoming?: boolean;
  system?: boolean;
  mentions?: readonly string[] | null;
  /** The sender's display name. */
  who?: string;
}

export interface NotifCall {
  phase: string;
  direction?: string | null;
  callId?: string | null;
  peerName?: string | null;
  screenSharing?: boolean;
}

export type MyStatus = 'available' | 'busy' | 'dnd' | (string & {});

export interface NotifState {
  authed: boolean;
  notifSeeded: boolean;
  chats: readonly NotifChat[];
  msgs: Readonly<Record<string, readonly NotifMessage[] | undefined>>;
  sel: string | null;
  windowFocused: boolean;
  locked: boolean;
  osLocked: boolean;
  myStatus: MyStatus;
  me: { userId: string } | null;
  tenant: { policies?: { hideNotificationPreview?: boolean } | null } | null;
  prefs: Partial<Pick<ClientSettings, 'sound' | 'showMessagePreview' | 'maskNotifsWhileSharing'>>;
  call: NotifCall;
  detailOpen: boolean;
  detailActiveTab: string | null;
  callHistory: readonly unknown[];
  callsSeenAt: unknown;
  snoozeUntil: number | null;
}

export interface TraySummary {
  unread: number;
  missed: number;
  snoozeLabel: string | null;
  callLabel: string | null;
}

export interface TaskEvent {
  kind?: string;
  params?: Record<string, unknown> | null;
}

export interface NotificationDeps {
  getState(): NotifState;
  setSnoozeUntil(value: number | null | undefined): void;
  notifiedUpTo: {
    get(convId: string): number;
    advance(convId: string, seq: number): void;
    clear(): void;
  };
  resetNotifSeeded(): void;
  isConversationMuted(chat: NotifChat): boolean;
  /** The chat list's preview of a message. */
  previewOf(message: NotifMessage, options: { mine: boolean; who?: string }): string;
  totalUnread(chats: readonly NotifChat[]): number;
  missedCallCount(history: readonly unknown[], seenAt: unknown): number;
  trayCallLabel(call: NotifCall): string | null;
  tasksOn(state: NotifState): boolean;
  revealCallWindow(label: 'call-toast'): void;
  updateTray(summary: TraySummary): void;
}
