// Notifications: sound, message preview (a tenant policy can lock it), masking while sharing the
// screen, mobile push while active (only when the server knows the setting), and a test.
import { useTranslation } from 'react-i18next';
import { hasServerSuppressField, type ClientSettings } from '../prefs/settings';
import { Button, SettingRow, Toggle } from '../resources/components';
import { useTheme } from '../resources/theme';
import { TabTitle } from './parts';
import type { NotifTestResult, ProfileView } from './services';

export interface NotifTabProps {
  settings: ClientSettings;
  profile: ProfileView;
  testStatus: NotifTestResult | null;
  save: (patch: Partial<ClientSettings>, synced: boolean) => void;
  onTest: () => void;
}

export function NotifTab({ settings, profile, testStatus, save, onTest }: NotifTabProps) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  const previewLocked = profile.policies.hideNotificationPreview === true;
  const maskOn = settings.maskNotifsWhileSharing !== false;
  const showMobilePush = hasServerSuppressField(profile.serverSettings);
  return (
    <div data-tab="notif">
      <TabTitle>{tr('settings:notif.title')}</TabTitle>
      <SettingRow
        t={t}
        label={tr('settings:notif.sound.label')}
        right={<Toggle t={t} on={settings.sound} onChange={() => save({ sound: !settings.sound }, true)} />}
      />
      <SettingRow
        t={t}
        label={tr('settings:notif.preview.label')}
        locked={previewLocked}
        sub={
          previewLocked
            ? tr('settings:notif.preview.subLocked', {
                sirket: profile.tenantName ?? tr('settings:notif.preview.company'),
              })
            : tr('settings:notif.preview.sub')
        }
        right={
          <Toggle
            t={t}
            on={previewLocked ? false : settings.showMessagePreview}
            locked={previewLocked}
            onChange={() => save({ showMessagePreview: !settings.showMessagePreview }, true)}
          />
        }
      />
      <SettingRow
        t={t}
        label={tr('settings:notif.shareMask.label')}
        sub={tr('settings:notif.shareMask.sub')}
        right={<Toggle t={t} on={maskOn} onChange={() => save({ maskNotifsWhileSharing: !maskOn }, false)} />}
      />
      {showMobilePush && (
        <SettingRow
          t={t}
          label={tr('settings:notif.mobilePush.label')}
          sub={tr('settings:notif.mobilePush.sub')}
          right={
            <Toggle
              t={t}
              on={settings.suppressMobilePushWhenActive === true}
              onChange={() =>
                save({ suppressMobilePushWhenActive: settings.suppressMobilePushWhenActive !== true }, true)
              }
            />
          }
        />
      )}
      <SettingRow
        t={t}
        last
        label={tr('settings:notif.test.label')}
        sub={testStatus ? tr(`settings:notif.test.${testStatus}`) : tr('settings:notif.test.sub')}
        right={<Button t={t} variant="ghost" label={tr('common:send')} onClick={onTest} />}
      />
    </div>
  );
}
