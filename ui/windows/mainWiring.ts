// The main window plugs its shell-side modules into the main store: notification rules and
// delivery (which read the store back), the update checks, and the window helpers.
import { appStore, configureStore, isConversationMuted, tasksOn, totalUnread } from '../store';
import { notifiedUpTo } from '../store/localKeys';
import { moduleState } from '../store/module';
import { previewOf } from '../store/model/messageView';
import type { MessageView } from '../resources/presenters';
import {
  configureNotifications,
  countNewIncoming,
  dismissNotificationsFor,
  dismissNotificationsUpTo,
  dismissRingNotification,
  isCountableIncoming,
  notificationRegistry,
  notifyMessage,
  notifyPermitted,
  notifyTaskAssigned,
  notifyUnreadBatch,
  reconcileActiveNotifications,
  type NotifState,
} from '../app/notifications';
import { missedCallCount, trayCallLabel } from '../calls/history';
import { startUpdateChecks } from './updates';
import { hideWindow, placeCallWindow, showWindow, updateTray } from '../app/windows';
import { notification } from '../shell';

let wired = false;

const notifState = (): NotifState =>
  ({ ...appStore.getState(), notifSeeded: moduleState.notifSeeded }) as unknown as NotifState;

/** Once per page of the main window. */
export function wireMainWindow(): void {
  if (wired) return;
  wired = true;
  configureNotifications({
    getState: notifState,
    setSnoozeUntil: (value) => appStore.setState({ snoozeUntil: value ?? null }),
    notifiedUpTo,
    resetNotifSeeded: () => {
      moduleState.notifSeeded = false;
    },
    isConversationMuted: (chat) => isConversationMuted(chat as never),
    previewOf: (message, { mine, who }) => previewOf(message as unknown as MessageView, mine, who),
    totalUnread: (chats) => totalUnread(chats as never),
    missedCallCount,
    trayCallLabel: (call) => trayCallLabel(call),
    tasksOn: (state) => tasksOn(state as never),
    revealCallWindow: (label) => {
      void placeCallWindow(label).then(() => showWindow(label, false).catch(() => {}));
    },
    updateTray,
  });
  configureStore({
    showWindow: (label) => showWindow(label),
    hideWindow: (label) => hideWindow(label),
    startUpdateChecks: (host) =>
      startUpdateChecks(
        host,
        (patch) => appStore.setState(patch),
        () => appStore.getState(),
      ),
    notifications: {
      permitted: notifyPermitted,
      requestPermission: () => notification.requestPermission(),
      notifyUnreadBatch,
      reconcileActive: (ids, chats) => reconcileActiveNotifications(ids, chats as never),
      seedRegistry: (ids) => notificationRegistry.seed(ids),
      clearRegistry: () => notificationRegistry.clear(),
      dismissRing: dismissRingNotification,
      notifyMessage: (chat, message) => notifyMessage(chat as never, message as never),
      notifyTaskAssigned: (chat, event) => notifyTaskAssigned(chat as never, event),
      dismissNotificationsUpTo,
      dismissNotificationsFor,
      isCountableIncoming,
      countNewIncoming,
    },
  });
}
