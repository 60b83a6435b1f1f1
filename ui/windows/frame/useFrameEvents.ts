// Every shell event the main window answers, turned into a store or window action. Each
// listener is removed with `unlistenSafe` when the frame unmounts.
import { useEffect } from 'react';
import { appStore } from '../../store';
import type { ClientSettings } from '../../prefs/settings';
import { emitEvent, onEvent, onTrayAction, unlistenSafe } from '../../shell/events';
import { mountDeepLinks, setDeepLinkActions } from '../../app/deeplinks';
import { keepAppLock } from '../../app/appLock';
import { showWindow } from '../../app/windows';
import { trayChoice } from './rules';
import { mountDownloadToast } from './downloadToast';

const show = (label: string) => showWindow(label).catch(() => {});

/** Shows `main`, then runs the store action once the window is up. */
function inMain(run: () => void): void {
  void show('main').then(run);
}

export function useFrameEvents(): void {
  useEffect(() => {
    const st = () => appStore.getState();
    setDeepLinkActions({
      // Signed out there is no chat to show: the link brings the sign-in window forward instead.
      showWindow: (label) => show(label === 'main' && !st().authed ? 'login' : label),
      openChatAtSeq: (c, seq) => void st().openChatAtSeq(c, seq),
      selectChat: (c) => st().selectChat(c),
      setTab: (t) => st().setTab(t),
      openTasksPanel: (c, t) => st().openTasksPanel(c, t),
    });
    const subs = [
      onEvent<{ authed?: unknown }>('auth:changed', (p) => {
        const authed = p?.authed === true;
        // A sign-in ends a lock that the previous page left in force.
        if (authed) {
          keepAppLock(false);
          if (st().locked) st().setLocked(false);
        }
        st().setAuthed(authed);
      }),
      onEvent('auth:invite-logout', () => {
        st()
          .logout()
          .then(() => emitEvent('auth:wiped', { ok: true }))
          .catch(() => {});
      }),
      onEvent<Partial<ClientSettings>>('settings:changed', (p) => {
        if (p && typeof p === 'object') st().applySettings(p);
      }),
      onEvent<{ cmd?: unknown }>('settings:cmd', (p) => {
        if (p?.cmd === 'clearMsgCache') void st().clearMsgCache();
        else if (p?.cmd === 'clearMediaCache') void st().clearMediaCache();
      }),
      onEvent<{ chatId?: unknown }>('open:chat', (p) => {
        if (typeof p?.chatId === 'string') inMain(() => st().selectChat(p.chatId as string));
      }),
      onEvent<{ convId?: unknown; seq?: unknown }>('notif:click', (p) => {
        if (typeof p?.convId === 'string' && typeof p.seq === 'number') {
          inMain(() => void st().openChatAtSeq(p.convId as string, p.seq as number));
        }
      }),
      onEvent('notif:call-click', () => inMain(() => st().setTab('calls'))),
      onEvent<{ convId?: unknown; taskId?: unknown }>('notif:task-click', (p) => {
        if (typeof p?.convId === 'string' && typeof p.taskId === 'string') {
          inMain(() => st().openTasksPanel(p.convId as string, p.taskId as string));
        }
      }),
      onTrayAction((id) => {
        const choice = trayChoice(id);
        if (!choice) return;
        if (choice.kind === 'open') void show(st().authed ? 'main' : 'login');
        else if (choice.kind === 'settings') void show('settings');
        else if (choice.kind === 'call') st().callCmd('restore');
        else st().setSnooze(choice.preset);
      }),
      onEvent<{ locked?: unknown }>('os:lock', (p) => st().setOsLocked(p?.locked === true)),
      mountDeepLinks(),
    ];
    const unmountDownloadToast = mountDownloadToast();
    return () => {
      subs.forEach(unlistenSafe);
      setDeepLinkActions(null);
      unmountDownloadToast();
    };
  }, []);
}
