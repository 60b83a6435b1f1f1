// The `main` window's frame: the hub of the shell in this window. It checks the session and boots
// the store, turns shell events into store and window actions, runs the window's timers, and
// draws the screens and layers in their fixed order.
import { useRef } from 'react';
import { FileUp } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { isTasksEnabled, useAppStore } from '../store';
import { WindowTitle } from '../resources/components';
import { useTheme } from '../resources/theme';
import { startDragOnMouseDown } from '../app/drag';
import { WindowControls } from '../app/WindowControls';
import { wireMainWindow } from './mainWiring';
import { KvkkDialog } from './frame/legalDialog';
import { fillFrameSlots, frameSlots, Slot } from './frame/slots';
import { ToneFallbackHost } from './frame/ToneFallbackHost';
import { useBoot } from './frame/useBoot';
import { useFrameEvents } from './frame/useFrameEvents';
import { useFrameTimers } from './frame/useFrameTimers';
import {
  useCloseRule,
  useFileDrop,
  useFocusTracking,
  useInputTracking,
  useNarrowLayout,
  useShortcuts,
} from './frame/useWindowHooks';
import {
  AccountDisabledScreen,
  ForcedPasswordScreen,
  ForcedUpdateWall,
  LockScreen,
  ToastView,
  UpdateBanner,
  WorkspaceSuspendedScreen,
} from './overlays';

// The legal dialog is the shell's own; the views fill the other slots.
fillFrameSlots({ dialogs: { kvkk: KvkkDialog } });

function TabBody({ narrow }: { narrow: boolean }) {
  const tab = useAppStore((s) => s.tab);
  const sel = useAppStore((s) => s.sel);
  const detailOpen = useAppStore((s) => s.detailOpen);
  const detailTab = useAppStore((s) => s.detailInitialTab);
  const tasksOn = useAppStore((s) => isTasksEnabled(s.tenant?.policies));
  switch (tab) {
    case 'chats': {
      const floating = narrow && detailTab === 'tasks';
      return (
        <>
          <Slot view={frameSlots.ChatListPanel} />
          <div style={{ flex: 1, minWidth: 0, display: 'flex', position: 'relative' }}>
            <Slot view={frameSlots.MessageList} />
            {detailOpen && sel && floating && (
              <div
                className="detailsFloating"
                style={{
                  position: 'absolute',
                  top: 0,
                  right: 0,
                  bottom: 0,
                  zIndex: 15,
                  boxShadow: '-8px 0 24px rgba(7,42,51,0.18)',
                }}
              >
                <Slot view={frameSlots.ChatDetails} floating />
              </div>
            )}
          </div>
          {detailOpen && sel && !floating && <Slot view={frameSlots.ChatDetails} />}
        </>
      );
    }
    case 'calls':
      return <Slot view={frameSlots.CallsTab} />;
    case 'directory':
      return <Slot view={frameSlots.DirectoryTab} />;
    case 'activity':
      return <Slot view={frameSlots.ActivityTab} />;
    case 'files':
      return <Slot view={frameSlots.FilesTab} />;
    case 'tasks':
      return tasksOn ? <Slot view={frameSlots.MyTasksTab} /> : null;
    default:
      return null;
  }
}

function DropCover() {
  const { t, dark } = useTheme();
  const { t: tr } = useTranslation('chat');
  const chatName = useAppStore((s) => s.chats.find((c) => c.id === s.sel)?.name ?? '');
  return (
    <div
      className="dropCover"
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 40,
        pointerEvents: 'none',
        background: dark ? 'rgba(5,25,31,0.85)' : 'rgba(234,244,245,0.9)',
        border: `2.5px dashed ${t.brand}`,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 8,
      }}
    >
      <FileUp size={44} color={t.brand} />
      <div style={{ fontSize: 16, fontWeight: 600, color: t.text }}>{tr('chat:dnd.title')}</div>
      <div style={{ fontSize: 12.5, color: t.text2 }}>{tr('chat:dnd.sub', { sohbet: chatName })}</div>
    </div>
  );
}

function Layers({ dragging }: { dragging: boolean }) {
  const { t } = useTheme();
  const switcherOpen = useAppStore((s) => s.switcherOpen);
  const avatarMenu = useAppStore((s) => s.avatarMenu);
  const dialog = useAppStore((s) => s.dialog);
  const confirm = useAppStore((s) => s.confirm);
  const archiveNotice = useAppStore((s) => s.archiveNotice);
  const viewer = useAppStore((s) => s.viewer);
  const update = useAppStore((s) => s.update);
  const locked = useAppStore((s) => s.locked);
  const toast = useAppStore((s) => s.toast);
  const toastKind = useAppStore((s) => s.toastKind);
  const toastAction = useAppStore((s) => s.toastAction);
  const Dialog = dialog ? frameSlots.dialogs?.[dialog] : undefined;
  return (
    <>
      <div className="lowerLayers" inert={locked || undefined} style={{ display: 'contents' }}>
        {switcherOpen && <Slot view={frameSlots.QuickSwitcher} />}
        {avatarMenu && <Slot view={frameSlots.PresenceMenu} />}
        {Dialog && <Dialog />}
        {confirm && <Slot view={frameSlots.ConfirmDialog} />}
        {archiveNotice > 0 && <Slot view={frameSlots.ArchiveNoticeDialog} />}
        {viewer && <Slot view={frameSlots.MediaViewer} />}
        {update === 'optional' && <UpdateBanner t={t} />}
        {update === 'forced' && <ForcedUpdateWall t={t} />}
      </div>
      {locked && <LockScreen t={t} />}
      {toast && <ToastView t={t} text={toast} kind={toastKind} action={toastAction} />}
      {dragging && <DropCover />}
    </>
  );
}

function Splash() {
  const splash = useAppStore((s) => s.splash);
  return splash ? <Slot view={frameSlots.SplashScreen} /> : null;
}

export function MainWindowFrame() {
  wireMainWindow();
  const { t } = useTheme();
  const mountedAt = useRef(Date.now()).current;
  const lastInput = useRef(mountedAt);
  useBoot();
  useFrameEvents();
  useFrameTimers(mountedAt, lastInput);
  useCloseRule();
  useFocusTracking();
  useInputTracking(lastInput);
  useShortcuts();
  const narrow = useNarrowLayout();
  const dragging = useFileDrop();

  const fullState = useAppStore((s) => s.fullState);
  const authed = useAppStore((s) => s.authed);
  const mustChange = useAppStore((s) => s.me?.mustChangePassword === true);
  const locked = useAppStore((s) => s.locked);
  const tenantName = useAppStore((s) => s.tenant?.name);

  if (fullState === 'disabled') return <AccountDisabledScreen t={t} />;
  if (fullState === 'suspended') return <WorkspaceSuspendedScreen t={t} />;
  if (authed && mustChange) {
    return (
      <>
        <ForcedPasswordScreen t={t} />
        <Splash />
      </>
    );
  }
  return (
    <div
      className="mainFrame"
      style={{
        height: '100vh',
        display: 'flex',
        flexDirection: 'column',
        overflow: 'hidden',
        background: t.win,
      }}
    >
      {/* Under the lock screen nothing takes focus or clicks. */}
      <div className="frameBody" inert={locked || undefined} style={{ display: 'contents' }}>
        <div
          className="titleBar"
          style={{
            height: 38,
            flexShrink: 0,
            position: 'relative',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
          onMouseDown={startDragOnMouseDown}
        >
          <WindowTitle
            text={`velmora${typeof tenantName === 'string' && tenantName ? ` — ${tenantName}` : ''}`}
            style={{ fontSize: 12.5, fontWeight: 500, color: t.text2, pointerEvents: 'none' }}
          />
          <WindowControls />
        </div>
        <Slot view={frameSlots.ConnectionBanner} />
        <ToneFallbackHost />
        <div className="bodyRow" style={{ flex: 1, display: 'flex', minHeight: 0 }}>
          <Slot view={frameSlots.Rail} />
          <TabBody narrow={narrow} />
        </div>
      </div>
      <Layers dragging={dragging} />
      <Splash />
    </div>
  );
}
