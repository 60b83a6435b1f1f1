// Appearance: the theme cards, the message font size with its preview, emoticon conversion.
import { Check } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { ClientSettings } from '../prefs/settings';
import { buttonProps, Select, SettingRow, Toggle } from '../resources/components';
import { PALETTE } from '../resources/theme/palette';
import { useTheme, type ThemeMode } from '../resources/theme';
import { FONT_SIZE_LABEL_KEYS, fontSizePx } from './constants';
import { TabTitle } from './parts';

const THEME_CARDS: ReadonlyArray<readonly [ThemeMode, string, string]> = [
  ['light', '#F5F7F7', '#FFFFFF'],
  ['dark', '#0F1719', '#1E2A2D'],
  ['system', '#F5F7F7', '#1E2A2D'],
];

export interface AppearanceTabProps {
  settings: ClientSettings;
  save: (patch: Partial<ClientSettings>, synced: boolean) => void;
}

export function AppearanceTab({ settings, save }: AppearanceTabProps) {
  const { t, mode, setMode } = useTheme();
  const { t: tr } = useTranslation('settings');
  const sizeLabel = (key: string) =>
    tr(FONT_SIZE_LABEL_KEYS.find(([k]) => k === key)?.[1] ?? FONT_SIZE_LABEL_KEYS[1][1]);
  return (
    <div data-tab="appearance">
      <TabTitle>{tr('settings:appearance.title')}</TabTitle>
      <div style={{ display: 'flex', gap: 10, marginBottom: 8 }}>
        {THEME_CARDS.map(([m, a, b]) => {
          const current = mode === m;
          return (
            <div
              key={m}
              className="themeCard"
              data-mode={m}
              data-current={current || undefined}
              {...buttonProps(() => setMode(m), tr(`settings:appearance.${m}`))}
              onClick={() => setMode(m)}
              style={{
                flex: 1,
                cursor: 'pointer',
                borderRadius: 10,
                padding: 8,
                border: current ? `2px solid ${t.brand}` : `0.5px solid ${t.border}`,
              }}
            >
              <div style={{ display: 'flex', height: 44, borderRadius: 6, overflow: 'hidden' }}>
                <div style={{ flex: 1, background: a }} />
                <div style={{ flex: 1, background: b }} />
              </div>
              <div
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 4,
                  fontSize: 12.5,
                  color: t.text,
                  marginTop: 6,
                }}
              >
                {tr(`settings:appearance.${m}`)}
                {current && <Check size={13} color={t.brand} />}
              </div>
            </div>
          );
        })}
      </div>
      <SettingRow
        t={t}
        label={tr('settings:appearance.fontSize.label')}
        right={
          <Select
            t={t}
            value={sizeLabel(settings.msgFontSize)}
            options={FONT_SIZE_LABEL_KEYS.map(([, key]) => tr(key))}
            onChange={(label) => {
              const found = FONT_SIZE_LABEL_KEYS.find(([, key]) => tr(key) === label);
              if (found) save({ msgFontSize: found[0] }, false);
            }}
          />
        }
      />
      <SettingRow
        t={t}
        last
        label={tr('settings:appearance.emoticon.label')}
        sub={tr('settings:appearance.emoticon.sub')}
        right={
          <Toggle
            t={t}
            on={settings.convertEmoticons}
            onChange={() => save({ convertEmoticons: !settings.convertEmoticons }, false)}
          />
        }
      />
      <div style={{ display: 'flex', justifyContent: 'flex-end', marginTop: 12 }}>
        <div
          className="fontPreview"
          style={{
            maxWidth: '70%',
            background: PALETTE.petrol[700],
            borderRadius: '14px 14px 4px 14px',
            padding: '8px 12px',
            color: '#F2F8F8',
            fontSize: fontSizePx(settings.msgFontSize),
            lineHeight: '19px',
          }}
        >
          {tr('settings:appearance.preview')}
        </div>
      </div>
    </div>
  );
}
