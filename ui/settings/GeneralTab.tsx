// General: start at login, keep running in the status bar, language, and the shortcut list.
import { useTranslation } from 'react-i18next';
import type { ClientSettings } from '../prefs/settings';
import { MOD_KEY_LABEL } from '../app/platform';
import { KeyChip, Select, SettingRow, Toggle } from '../resources/components';
import { useTheme } from '../resources/theme';
import { LANGUAGE_CHOICES } from './constants';
import { Heading, TabTitle } from './parts';

export interface GeneralTabProps {
  settings: ClientSettings;
  onToggleLaunch: () => void;
  onToggleTray: () => void;
  onLanguage: (code: ClientSettings['language']) => void;
}

// The main window's keys; modifier+1 to modifier+6 open its six tabs.
export const SHORTCUTS: ReadonlyArray<readonly [string, readonly string[]]> = [
  ['quickSwitch', ['M', 'K']],
  ['newChat', ['M', 'N']],
  ['searchInChat', ['M', 'F']],
  ['settings', ['M', ',']],
  ['tabs', ['M', '1 – 6']],
  ['prevNextChat', ['M', '↑ / ↓']],
  ['nextUnread', ['M', '⇧', 'U']],
  ['markRead', ['M', '⇧', 'R']],
  ['sendNewline', ['Enter', '⇧+Enter']],
  ['closeLayer', ['Esc']],
];

// Two columns of compact rows: as one column of setting rows the list alone is taller than the
// window, and the tab would scroll.
export function ShortcutsList() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  return (
    <div className="shortcutsList">
      <Heading text={tr('settings:shortcuts.heading')} />
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', columnGap: 24 }}>
        {SHORTCUTS.map(([key, chips]) => (
          <div
            key={key}
            className="shortcutRow"
            data-shortcut={key}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '6px 0',
              borderBottom: `0.5px solid ${t.border}`,
            }}
          >
            <span style={{ flex: 1, minWidth: 0, fontSize: 12.5, lineHeight: '16px', color: t.text }}>
              {tr(`settings:shortcuts.${key}`)}
            </span>
            <span style={{ display: 'flex', gap: 4, flexShrink: 0 }}>
              {chips.map((c) => (
                <KeyChip key={c} t={t}>
                  {c === 'M' ? MOD_KEY_LABEL : c}
                </KeyChip>
              ))}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}

export function GeneralTab({ settings, onToggleLaunch, onToggleTray, onLanguage }: GeneralTabProps) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  const labelOf = (code: string) => tr(`settings:general.language.${code}`);
  return (
    <div data-tab="general">
      <TabTitle>{tr('settings:general.title')}</TabTitle>
      <SettingRow
        t={t}
        label={tr('settings:general.launch.label')}
        sub={tr('settings:general.launch.sub')}
        right={<Toggle t={t} on={settings.launchAtStartup} onChange={onToggleLaunch} />}
      />
      <SettingRow
        t={t}
        label={tr('settings:general.tray.label')}
        sub={tr('settings:general.tray.sub')}
        right={<Toggle t={t} on={settings.minimizeToTray} onChange={onToggleTray} />}
      />
      <SettingRow
        t={t}
        label={tr('settings:general.language.label')}
        last
        right={
          <Select
            t={t}
            value={labelOf(settings.language)}
            options={LANGUAGE_CHOICES.map(labelOf)}
            onChange={(label) => {
              const code = LANGUAGE_CHOICES.find((c) => labelOf(c) === label);
              if (code) onLanguage(code);
            }}
          />
        }
      />
      <ShortcutsList />
    </div>
  );
}
