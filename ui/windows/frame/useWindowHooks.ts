// The main window's own hooks: the close rule, focus and blur, the narrow layout, input tracking
// for the idle lock, the keyboard shortcuts and files dropped onto a chat.
import { useEffect, useState } from 'react';
import { appStore } from '../../store';
import { getCurrentWindow, invoke } from '../../shell';
import { translate } from '../../resources/i18n';
import { loadSettings } from '../../prefs/settings';
import { unlistenSafe } from '../../shell/events';
import { showWindow } from '../../app/windows';
import { NARROW_LAYOUT_WIDTH, dropAccepted, dropToastKey, shortcutFor } from './rules';

/** Closing hides the window or quits, as the setting stands at the moment of the request. */
export function closeMain(): void {
  if (loadSettings().minimizeToTray) {
    getCurrentWindow()
      .hide()
      .catch(() => {});
  } else {
    invoke('quit_app').catch(() => {});
  }
}

export function useCloseRule(): void {
  useEffect(() => {
    const sub = getCurrentWindow().onCloseRequested(closeMain);
    return () => unlistenSafe(sub);
  }, []);
}

export const UNREAD_MARKER_SETTLE_MS = 2_500;
let settleTimer: ReturnType<typeof setTimeout> | null = null;

/** Once the window has kept its focus a moment, the selected chat's new-messages line goes. */
export function settleUnreadMarker(): void {
  if (settleTimer) clearTimeout(settleTimer);
  settleTimer = setTimeout(() => {
    settleTimer = null;
    const s = appStore.getState();
    if (!s.windowFocused || !s.sel) return;
    const sel = s.sel;
    if (sel in s.unreadMarker) {
      const { [sel]: _gone, ...rest } = s.unreadMarker;
      appStore.setState({ unreadMarker: rest });
    }
    s.markChatRead(sel);
  }, UNREAD_MARKER_SETTLE_MS);
}

export function useFocusTracking(): void {
  useEffect(() => {
    const onBlur = () => {
      const s = appStore.getState();
      s.setWindowFocused(false);
      if (s.avatarMenu) s.setAvatarMenu(false);
      if (s.switcherOpen) s.setSwitcher(false);
    };
    const onFocus = () => {
      const s = appStore.getState();
      s.setWindowFocused(true);
      settleUnreadMarker();
      void s.refreshDirectoryOnReconnect();
    };
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
}

export function useNarrowLayout(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < NARROW_LAYOUT_WIDTH);
  useEffect(() => {
    const apply = () => {
      const n = window.innerWidth < NARROW_LAYOUT_WIDTH;
      setNarrow(n);
      const s = appStore.getState();
      if (n && s.detailOpen && s.detailInitialTab !== 'tasks') s.setDetail(false);
    };
    apply();
    window.addEventListener('resize', apply);
    return () => window.removeEventListener('resize', apply);
  }, []);
  return narrow;
}

/** Input in this window only keeps the client unlocked. */
export function useInputTracking(lastInput: { current: number }): void {
  useEffect(() => {
    const seen = () => {
      lastInput.current = Date.now();
    };
    window.addEventListener('mousemove', seen);
    window.addEventListener('keydown', seen);
    return () => {
      window.removeEventListener('mousemove', seen);
      window.removeEventListener('keydown', seen);
    };
  }, [lastInput]);
}

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  const tag = el?.tagName?.toLowerCase();
  return tag === 'input' || tag === 'textarea';
}

export function useShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = appStore.getState();
      const found = shortcutFor(
        {
          key: e.key,
          metaKey: e.metaKey,
          ctrlKey: e.ctrlKey,
          shiftKey: e.shiftKey,
          inTextField: inTextField(document.activeElement),
        },
        s,
      );
      if (!found) return;
      if (found.preventDefault) e.preventDefault();
      found.run(s, { showSettings: () => void showWindow('settings').catch(() => {}) });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** The biggest file a drop may queue, as the native reader's cap. */
export const MAX_DROP_BYTES = 512 * 1024 * 1024;

/**
 * A dropped entry as a file to send, or null for what cannot be sent (a folder, a file over the
 * cap). The page sees dropped files directly, so nothing goes through a path.
 */
export function droppedFile(item: { file: File | null; isDirectory: boolean }): File | null {
  if (!item.file || item.isDirectory || item.file.size > MAX_DROP_BYTES) return null;
  return item.file;
}

function dragHasFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

export function useFileDrop(): boolean {
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    let depth = 0;
    const onEnter = (e: DragEvent) => {
      if (!dragHasFiles(e)) return;
      e.preventDefault();
      depth += 1;
      if (dropAccepted(appStore.getState())) setDragging(true);
    };
    const onOver = (e: DragEvent) => {
      if (dragHasFiles(e)) e.preventDefault();
    };
    const onLeave = () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragging(false);
    };
    const onDrop = (e: DragEvent) => {
      if (!dragHasFiles(e)) return;
      e.preventDefault();
      depth = 0;
      setDragging(false);
      const s = appStore.getState();
      const items = Array.from(e.dataTransfer?.items ?? []).filter((i) => i.kind === 'file');
      if (!dropAccepted(s) || items.length === 0) return;
      const convId = s.sel as string;
      const files = items
        .map((i) =>
          droppedFile({ file: i.getAsFile(), isDirectory: i.webkitGetAsEntry?.()?.isDirectory === true }),
        )
        .filter((f): f is File => f !== null);
      if (files.length > 0) s.queueAttach(files, convId);
      const key = dropToastKey(files.length, items.length);
      if (key) s.showToast(translate(key));
    };
    window.addEventListener('dragenter', onEnter);
    window.addEventListener('dragover', onOver);
    window.addEventListener('dragleave', onLeave);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragenter', onEnter);
      window.removeEventListener('dragover', onOver);
      window.removeEventListener('dragleave', onLeave);
      window.removeEventListener('drop', onDrop);
    };
  }, []);
  return dragging;
}
