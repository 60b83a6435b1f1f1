// The `settings` window: edits this device's settings (the synced ones reach the server too),
// shows the caches, devices, updates, legal texts and shortcuts. It has no store of its own: it
// works on local storage, the cached profile and the REST client, and speaks to `main` by events.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Bell, HardDrive, Info, Palette, Settings as Cog, Shield, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { isAppLockKept } from '../app/appLock';
import { startDragOnMouseDown } from '../app/drag';
import { onEvent, unlistenSafe } from '../shell/events';
import { loadSettings, saveSettings, type ClientSettings } from '../prefs/settings';
import { WindowControls } from '../app/WindowControls';
import { applyLanguage } from '../resources/i18n';
import { WindowTitle, buttonProps } from '../resources/components';
import { upperTr } from '../resources/text';
import { useTheme } from '../resources/theme';
import { getCurrentWindow } from '../shell';
import { AboutTab } from './AboutTab';
import { AppearanceTab } from './AppearanceTab';
import { TABS, type SettingsTab } from './constants';
import { DocumentViewer } from './DocumentViewer';
import { GeneralTab } from './GeneralTab';
import { LockCover } from './LockCover';
import { NotifTab } from './NotifTab';
import { PrivacyTab } from './PrivacyTab';
import {
  hideSettingsWindow,
  loginItem,
  profileView,
  saveSettingsPatch,
  sendTestNotification,
  type NotifTestResult,
} from './services';
import { StorageTab } from './StorageTab';
import { useAbout } from './useAbout';

const NAV: Record<SettingsTab, [string, LucideIcon]> = {
  general: ['settings:nav.general', Cog],
  notif: ['settings:nav.notifications', Bell],
  privacy: ['settings:nav.privacy', Shield],
  storage: ['settings:nav.storage', HardDrive],
  appearance: ['settings:nav.appearance', Palette],
  about: ['settings:nav.about', Info],
};

/** The first letter of each of the first two words, upper-cased by Turkish rules; "—" without a name. */
export function userInitials(name: string | null): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean).slice(0, 2);
  const letters = words.map((w) => Array.from(w)[0]).join('');
  return letters ? upperTr(letters) : '—';
}

export function SettingsWindow() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  const [tab, setTab] = useState<SettingsTab>('general');
  const [settings, setSettings] = useState<ClientSettings>(() => loadSettings());
  const [doc, setDoc] = useState<{ title: string; markdown: string } | null>(null);
  // A restart while `main` is locked must not leave this window open: start covered.
  const [locked, setLocked] = useState(() => isAppLockKept());
  const [testStatus, setTestStatus] = useState<NotifTestResult | null>(null);
  const [session, setSession] = useState(0);
  const [signedIn, setSignedIn] = useState(true);
  const about = useAbout();
  const docRef = useRef(doc);
  docRef.current = doc;
  const profile = profileView();

  const save = useCallback((patch: Partial<ClientSettings>, synced: boolean) => {
    setSettings(saveSettingsPatch(patch, synced));
  }, []);

  // Start at login as the OS has it, written back silently when the two differ.
  useEffect(() => {
    loginItem.isEnabled().then(
      (on) => {
        const shown = loadSettings();
        if (on !== shown.launchAtStartup) {
          const next = { ...shown, launchAtStartup: on };
          saveSettings(next);
          setSettings(next);
        }
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    const subs = [
      onEvent<{ locked?: unknown }>('lock:changed', (p) => setLocked(p?.locked === true)),
      onEvent('settings:changed', () => setSettings(loadSettings())),
      onEvent<{ authed?: unknown }>('auth:changed', (p) => {
        setSettings(loadSettings());
        setSignedIn(p?.authed !== false);
        setSession((n) => n + 1);
        setDoc(null);
        about.reset();
      }),
    ];
    const closing = getCurrentWindow().onCloseRequested(() => hideSettingsWindow());
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (docRef.current) setDoc(null);
      else hideSettingsWindow();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      subs.forEach(unlistenSafe);
      unlistenSafe(closing);
      window.removeEventListener('keydown', onKey);
    };
  }, [about.reset]);

  const toggleLaunch = async () => {
    const next = !loadSettings().launchAtStartup;
    save({ launchAtStartup: next }, false);
    try {
      if (next) {
        if (!(await loginItem.pathStable())) throw new Error('unstable path');
        await loginItem.enable();
      } else {
        await loginItem.disable();
      }
    } catch {
      save({ launchAtStartup: !next }, false);
    }
  };

  const testNotification = async () => {
    const result = await sendTestNotification(
      tr('settings:notif.test.notifTitle'),
      tr('settings:notif.test.notifBody'),
      loadSettings().sound,
    );
    setTestStatus(result);
  };

  const openTab = (next: SettingsTab) => {
    setTab(next);
    if (next === 'about' && about.docs === null) about.loadDocs();
  };

  // The about tab may be the first one shown after a reset; its documents load when it is open.
  useEffect(() => {
    if (tab === 'about' && about.docs === null && !about.docsError) about.loadDocs();
  }, [tab, session, about.docs, about.docsError, about.loadDocs]);

  let content;
  switch (tab) {
    case 'general':
      content = (
        <GeneralTab
          settings={settings}
          onToggleLaunch={() => void toggleLaunch()}
          onToggleTray={() => save({ minimizeToTray: !settings.minimizeToTray }, false)}
          onLanguage={(language) => {
            save({ language }, false);
            void applyLanguage(language);
          }}
        />
      );
      break;
    case 'notif':
      content = (
        <NotifTab
          settings={settings}
          profile={profile}
          testStatus={testStatus}
          save={save}
          onTest={() => void testNotification()}
        />
      );
      break;
    case 'privacy':
      content = <PrivacyTab settings={settings} save={save} session={session} signedIn={signedIn} />;
      break;
    case 'storage':
      content = <StorageTab />;
      break;
    case 'appearance':
      content = <AppearanceTab settings={settings} save={save} />;
      break;
    default:
      content = (
        <AboutTab
          update={about.update}
          docs={about.docs}
          docsError={about.docsError}
          onCheck={() => void about.check()}
          onInstall={() => void about.install()}
          onRetryDocs={about.loadDocs}
          onOpenDoc={(title, markdown) => setDoc({ title, markdown })}
        />
      );
  }

  return (
    <div
      className="settingsWindow"
      data-tab={tab}
      style={{ height: '100vh', display: 'flex', flexDirection: 'column', background: t.win }}
    >
      <div
        inert={locked || undefined}
        style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}
      >
        <div
          onMouseDown={startDragOnMouseDown}
          style={{
            height: 36,
            flexShrink: 0,
            position: 'relative',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <WindowTitle
            text={tr('settings:window.title')}
            style={{ fontSize: 12.5, fontWeight: 500, color: t.text2, pointerEvents: 'none' }}
          />
          {/* Placed in the bar itself: the buttons take the bar's full height. */}
          <WindowControls maximizable={false} />
        </div>
        <div style={{ display: 'flex', flex: 1, minHeight: 0 }}>
          <nav
            style={{ width: 190, flexShrink: 0, padding: '8px 10px', borderRight: `0.5px solid ${t.border}` }}
          >
            <div
              className="userBlock"
              style={{ display: 'flex', alignItems: 'center', gap: 9, padding: '6px 6px 12px' }}
            >
              <div
                style={{
                  width: 34,
                  height: 34,
                  borderRadius: 17,
                  background: t.brandSubtle,
                  color: t.brand,
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  fontSize: 13,
                  fontWeight: 600,
                }}
              >
                {userInitials(profile.userName)}
              </div>
              <div style={{ minWidth: 0 }}>
                <div style={{ fontSize: 13, fontWeight: 500, color: t.text }}>
                  {profile.userName ?? 'Velmora'}
                </div>
                <div style={{ fontSize: 11, color: t.muted, overflow: 'hidden', textOverflow: 'ellipsis' }}>
                  {profile.host}
                </div>
              </div>
            </div>
            {TABS.map((id) => {
              const [key, Icon] = NAV[id];
              const current = id === tab;
              return (
                <div
                  key={id}
                  className="navItem"
                  data-nav={id}
                  data-current={current || undefined}
                  {...buttonProps(() => openTab(id), tr(key))}
                  onClick={() => openTab(id)}
                  style={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 8,
                    padding: '7px 8px',
                    borderRadius: 8,
                    cursor: 'pointer',
                    fontSize: 13,
                    background: current ? t.brandSubtle : 'transparent',
                    color: current ? t.brand : t.text2,
                  }}
                >
                  <Icon size={15} style={{ flexShrink: 0 }} />
                  {tr(key)}
                </div>
              );
            })}
          </nav>
          <main style={{ flex: 1, overflowY: 'auto', padding: '18px 24px' }}>{content}</main>
        </div>
        {doc && <DocumentViewer title={doc.title} markdown={doc.markdown} onClose={() => setDoc(null)} />}
      </div>
      {locked && <LockCover />}
    </div>
  );
}
