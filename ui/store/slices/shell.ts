// The small shell-state setters other features lean on: toast, connection state, confirmation,
// overlays and focus flags.
import { keepAppLock } from '../../app/appLock';
import { deps } from '../deps';
import type { ShellActions, Slice } from '../types';

const TOAST_MS = 4000;
const TOAST_WITH_ACTION_MS = 6000;
let toastTimer: ReturnType<typeof setTimeout> | null = null;

/** Stops a pending automatic clear, for a toast that must stay until it is replaced. */
export function cancelToastClear(): void {
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = null;
}

export type ShellBasicActions = Pick<
  ShellActions,
  | 'showToast'
  | 'setConn'
  | 'askConfirm'
  | 'closeConfirm'
  | 'setFullState'
  | 'setPermBanner'
  | 'setUpdate'
  | 'setWindowFocused'
  | 'setLocked'
  | 'setOsLocked'
  | 'setViewer'
  | 'setSwitcher'
  | 'setAvatarMenu'
  | 'setReplyTo'
  | 'setEditing'
> & { setDetailActiveTab(tab: string | null): void };

export const shellSlice: Slice<ShellBasicActions> = (set, get) => {
  // The open conversation is marked read when the rules of read state allow it.
  const markOpenRead = () => {
    const sel = get().sel;
    if (sel) deps.pipelines.markReadIfFocused(sel, set, get);
  };
  return {
    showToast(text, options = {}) {
      if (toastTimer) clearTimeout(toastTimer);
      set({ toast: text, toastAction: options.action ?? null, toastKind: options.kind ?? 'error' });
      toastTimer = setTimeout(
        () => {
          toastTimer = null;
          set({ toast: null, toastAction: null, toastKind: 'error' });
        },
        options.action ? TOAST_WITH_ACTION_MS : TOAST_MS,
      );
    },
    setConn: (conn) => set({ conn }),
    askConfirm: (confirm) => set({ confirm }),
    closeConfirm: () => set({ confirm: null }),
    setFullState: (fullState) => set({ fullState }),
    setPermBanner: (permBanner) => set({ permBanner }),
    setUpdate: (update) => set({ update }),
    setWindowFocused: (windowFocused) => {
      set({ windowFocused });
      if (!windowFocused) return;
      markOpenRead();
      get().scheduleTaskCounts();
      if (get().tab === 'tasks') {
        void get().fetchMyTasks({ force: true });
        get().markTasksSeen();
      }
    },
    setLocked: (locked) => {
      // Written before the lock shows, so a restart in between still comes back locked.
      keepAppLock(locked);
      set({ locked });
      if (!locked) markOpenRead();
    },
    setOsLocked: (osLocked) => {
      if (get().osLocked === osLocked) return;
      set({ osLocked });
      if (!osLocked && !get().locked) markOpenRead();
    },
    setViewer: (viewer) => set({ viewer }),
    setSwitcher: (switcherOpen) => set({ switcherOpen }),
    setAvatarMenu: (avatarMenu) => set({ avatarMenu }),
    setReplyTo: (replyTo) => set(replyTo ? { replyTo, editing: null } : { replyTo }),
    setEditing: (editing) => set(editing ? { editing, replyTo: null } : { editing }),
    setDetailActiveTab: (detailActiveTab) => set({ detailActiveTab }),
  };
};
