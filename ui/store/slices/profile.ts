// My status and status text, the appear-offline switch, tabs, the details panel and dialogs,
// snooze and update hand-offs, pending attachments and removing pictures.
import { setSnooze as notifSetSnooze } from '../../app/notifications/deliver';
import { snoozeStore, snoozeUntilFor } from '../../app/notifications/snooze';
import { toServerSettings } from '../../prefs/settings';
import { translate } from '../../resources/i18n';
import { deps } from '../deps';
import { isTasksEnabled } from '../model/derived';
import type { AppState, ShellActions, Slice } from '../types';
import { cancelToastClear } from './shell';

export const MAX_ATTACH_FILES = 20;
export const UPDATE_FAILED = 'Güncelleme kurulamadı — yeniden deneyin';

export type ProfileActions = Pick<
  ShellActions,
  | 'setStatus'
  | 'setStatusMessage'
  | 'setAppearOffline'
  | 'applySettings'
  | 'setTab'
  | 'toggleDetail'
  | 'setDetail'
  | 'openDialog'
  | 'openMsgInfo'
  | 'openSharedMedia'
  | 'setSnooze'
  | 'startUpdate'
  | 'queueAttach'
  | 'removeAttach'
  | 'confirmAttach'
  | 'cancelAttach'
  | 'removeMyAvatar'
  | 'removeGroupAvatar'
>;

type State = AppState;

// One install per page: a second start while the first runs would download the release twice.
let installing = false;

export function resetProfileState(): void {
  installing = false;
}

export const profileSlice: Slice<ProfileActions> = (set, get) => {
  const toast = (key: string, vars?: Record<string, unknown>) => get().showToast(translate(key, vars));

  return {
    async setStatus(status) {
      const before = get().myStatus;
      if (before === status) return;
      set({ myStatus: status });
      try {
        await deps.api.patchStatus(status);
        const me = get().me;
        if (!me) return;
        set((s) => {
          const prev = s.presence[me.userId];
          const entry = prev
            ? { ...prev, status }
            : { online: true, status, lastSeen: null, statusMessage: null };
          return { presence: { ...s.presence, [me.userId]: entry } };
        });
      } catch {
        set({ myStatus: before });
        toast('errors:statusUpdateFailed');
      }
    },

    async setStatusMessage(text, clearAfter) {
      const before = get().statusMessage;
      set({ statusMessage: text });
      try {
        await deps.api.patchStatusMessage(text, clearAfter ?? undefined);
        deps.emitEvent('status:message', { text });
      } catch {
        set({ statusMessage: before });
      }
    },

    async setAppearOffline(on) {
      const prefs = get().prefs;
      const showOnline = !on;
      if (prefs.showOnline === showOnline) return;
      const next = { ...prefs, showOnline };
      set({ prefs: next });
      deps.settings.save(next);
      deps.emitEvent('settings:changed', { showOnline });
      await deps.api.putSettings({ ...toServerSettings(next) }).catch(() => {});
    },

    applySettings: (partial) => set((s) => ({ prefs: { ...s.prefs, ...partial } })),

    setTab(tab) {
      if (tab === 'tasks' && !isTasksEnabled(get().tenant?.policies)) return;
      set({ tab, detailOpen: false, archivedView: false });
      if (tab === 'tasks') {
        void get().fetchMyTasks();
        get().markTasksSeen();
      }
    },

    toggleDetail: () => get().setDetail(!get().detailOpen),

    setDetail(open) {
      set(open ? { detailOpen: true } : { detailOpen: false, detailInitialTab: null });
      if (!open) return;
      const sel = get().sel;
      const chat = sel ? get().chats.find((c) => c.id === sel) : undefined;
      if (chat?.group) void get().fetchMembers(chat.id);
    },

    openDialog: (dialog, forwardPayload) =>
      set({ dialog, forwardPayload: forwardPayload ?? null, avatarMenu: false }),

    openMsgInfo: (message) => set({ dialog: 'msginfo', msgInfoTarget: message }),

    async openSharedMedia(userId) {
      const convId = await get().ensureChatWithPerson(userId);
      if (!convId) return;
      get().selectChat(convId);
      set({ detailOpen: true, detailInitialTab: 'media' });
    },

    setSnooze(preset) {
      try {
        notifSetSnooze(preset);
      } catch {
        // The notification module is not plugged in (tests, early start): keep the pause here.
        const end = snoozeUntilFor(preset, deps.now());
        if (end === undefined) return;
        snoozeStore.write(end);
        set({ snoozeUntil: end });
      }
    },

    async startUpdate() {
      if (installing) return;
      installing = true;
      set({ update: 'forced', updateProgress: 0 });
      try {
        const { runPendingUpdate } = await import('../../app/updater');
        await runPendingUpdate((p) => set({ updateProgress: typeof p === 'number' ? p : null }));
      } catch {
        cancelToastClear();
        set({
          update: 'optional',
          updateProgress: null,
          toast: UPDATE_FAILED,
          toastAction: null,
          toastKind: 'error',
        });
      } finally {
        installing = false;
      }
    },

    queueAttach(files, convId) {
      const s = get();
      const target = convId ?? s.sel;
      if (!target || files.length === 0) return;
      if (target !== s.sel) {
        toast('errors:chatChangedNoAttach');
        return;
      }
      const pending = s.pendingAttach?.convId === target ? s.pendingAttach.files : [];
      const all = [...pending, ...files];
      const kept = all.slice(0, MAX_ATTACH_FILES);
      const dropped = all.length - kept.length;
      if (dropped > 0) toast('errors:attachLimit', { limit: MAX_ATTACH_FILES, count: dropped });
      if (kept.length > 0) set({ pendingAttach: { files: kept, convId: target } });
    },

    removeAttach(index) {
      const pending = get().pendingAttach;
      if (!pending) return;
      const files = pending.files.filter((_, i) => i !== index);
      set({ pendingAttach: files.length > 0 ? { ...pending, files } : null });
    },

    confirmAttach(caption, mentions) {
      const pending = get().pendingAttach;
      if (!pending || pending.files.length === 0) return [];
      set({ pendingAttach: null });
      const text = caption?.trim();
      const captions: (string | undefined)[] = pending.files.map((_, i) =>
        i === 0 && text ? text : undefined,
      );
      return get().sendFiles(pending.files, pending.convId, captions, mentions);
    },

    cancelAttach: () => set({ pendingAttach: null }),

    async removeMyAvatar() {
      try {
        const answer = await deps.api.removeAvatar();
        const avatarUrl = answer?.avatarUrl ?? null;
        set((s) => {
          if (!s.me) return {};
          const out: Partial<State> = {
            me: { ...s.me, avatarUrl, avatarFileId: answer?.avatarFileId ?? null },
          };
          const myId = s.me.userId;
          if (s.directory.some((p) => p.userId === myId)) {
            out.directory = s.directory.map((p) => {
              if (p.userId !== myId) return p;
              const next = { ...p };
              if (avatarUrl) next.avatarUrl = avatarUrl;
              else delete next.avatarUrl;
              return next;
            });
          }
          return out;
        });
      } catch {
        toast('errors:photoRemoveFailed');
      }
    },

    async removeGroupAvatar(convId) {
      try {
        const answer = await deps.api.removeConversationAvatar(convId);
        const avatarUrl = answer?.avatarUrl ?? null;
        set((s) => ({
          chats: s.chats.map((c) => {
            if (c.id !== convId) return c;
            const next = { ...c };
            if (avatarUrl) next.avatarUrl = avatarUrl;
            else delete next.avatarUrl;
            return next;
          }),
        }));
      } catch {
        toast('errors:groupPhotoRemoveFailed');
      }
    },
  };
};
