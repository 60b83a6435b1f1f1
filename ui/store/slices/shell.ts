// The small shell-state setters other features lean on: toast, connection state, confirmation,
// overlays and focus flags.
import { keepAppLock } from '../../app/appLock';
import type { ShellActions, Slice } from '../types';

const TOAST_MS = 4000;
const TOAST_WITH_ACTION_MS = 6000;
let toastTimer: ReturnType<typeof setTimeout> | null = null;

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

export const shellSlice: Slice<ShellBasicActions> = (set, get) => ({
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
  setWindowFocused: (windowFocused) => set({ windowFocused }),
  setLocked: (locked) => {
    // Written before the lock shows, so a restart in between still comes back locked.
    keepAppLock(locked);
    set({ locked });
  },
  setOsLocked: (osLocked) => {
    if (get().osLocked !== osLocked) set({ osLocked });
  },
  setViewer: (viewer) => set({ viewer }),
  setSwitcher: (switcherOpen) => set({ switcherOpen }),
  setAvatarMenu: (avatarMenu) => set({ avatarMenu }),
  setReplyTo: (replyTo) => set(replyTo ? { replyTo, editing: null } : { replyTo }),
  setEditing: (editing) => set(editing ? { editing, replyTo: null } : { editing }),
  setDetailActiveTab: (detailActiveTab) => set({ detailActiveTab }),
});
