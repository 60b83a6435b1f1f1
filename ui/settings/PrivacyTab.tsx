// Privacy and security: the idle lock, read receipts, online status, and the devices.
import { useTranslation } from 'react-i18next';
import type { ClientSettings, IdleMinutes } from '../prefs/settings';
import { Select, SettingRow, Toggle } from '../resources/components';
import { useTheme } from '../resources/theme';
import { IDLE_CHOICES, idleFromLabel } from './constants';
import { DevicesSection } from './DevicesSection';
import { TabTitle } from './parts';

export interface PrivacyTabProps {
  settings: ClientSettings;
  save: (patch: Partial<ClientSettings>, synced: boolean) => void;
  session: number;
  signedIn: boolean;
}

export function PrivacyTab({ settings, save, session, signedIn }: PrivacyTabProps) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  const labelOf = (m: IdleMinutes) =>
    m === 0 ? tr('settings:privacy.idle.never') : tr('settings:privacy.idle.minutes', { count: m });
  return (
    <div data-tab="privacy">
      <TabTitle>{tr('settings:privacy.title')}</TabTitle>
      <SettingRow
        t={t}
        label={tr('settings:privacy.idle.label')}
        sub={tr('settings:privacy.idle.sub')}
        right={
          <Select
            t={t}
            value={labelOf(settings.idleMinutes)}
            options={IDLE_CHOICES.map(labelOf)}
            onChange={(label) => save({ idleMinutes: idleFromLabel(label, labelOf) }, false)}
          />
        }
      />
      <SettingRow
        t={t}
        label={tr('settings:privacy.readReceipts.label')}
        sub={tr('settings:privacy.readReceipts.sub')}
        right={
          <Toggle
            t={t}
            on={settings.readReceipts}
            onChange={() => save({ readReceipts: !settings.readReceipts }, true)}
          />
        }
      />
      <SettingRow
        t={t}
        last
        label={tr('settings:privacy.online.label')}
        right={
          <Toggle
            t={t}
            on={settings.showOnline}
            onChange={() => save({ showOnline: !settings.showOnline }, true)}
          />
        }
      />
      <DevicesSection session={session} signedIn={signedIn} />
    </div>
  );
}
