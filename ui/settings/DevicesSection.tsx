// The user's signed-in devices with their revoke confirmation. One row is in confirmation at a
// time and one revoke runs at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../resources/components';
import { deviceActivityText } from '../resources/presenters/format';
import { useTheme } from '../resources/theme';
import { PLATFORM_LABELS } from './constants';
import { Heading } from './parts';
import { loadDevices, revokeDevice, thisSystemName, type DeviceItem } from './services';

// This machine registered with a platform the server knows ("windows" on Linux), so its own row
// names the system it really runs.
function platformLabel(device: DeviceItem): string {
  const own = device.current === true ? thisSystemName() : null;
  if (own) return own;
  const raw = typeof device.platform === 'string' ? device.platform : '';
  return PLATFORM_LABELS[raw] ?? raw;
}

function DeviceRow({
  device,
  confirming,
  revoking,
  onAsk,
  onCancel,
  onConfirm,
}: {
  device: DeviceItem;
  confirming: boolean;
  revoking: boolean;
  onAsk: () => void;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  const name = (typeof device.name === 'string' && device.name) || platformLabel(device);
  const activity = deviceActivityText(device);
  const second =
    platformLabel(device) +
    (device.appVersion ? ` · v${String(device.appVersion)}` : '') +
    (activity ? ` · ${activity}` : '');
  const small = { height: 28, padding: '0 10px', fontSize: 12 };
  return (
    <div
      className="deviceRow"
      data-device={device.id}
      style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '9px 0' }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: t.text, display: 'flex', alignItems: 'center', gap: 6 }}>
          {name}
          {device.isConnected === true && (
            <span
              className="onlineDot"
              style={{ width: 7, height: 7, borderRadius: 4, background: t.online }}
            />
          )}
          {device.current === true && (
            <span
              style={{
                fontSize: 10.5,
                color: t.brand,
                background: t.brandSubtle,
                borderRadius: 5,
                padding: '1px 6px',
              }}
            >
              {tr('settings:devices.thisDevice')}
            </span>
          )}
        </div>
        <div style={{ fontSize: 11.5, color: t.muted, marginTop: 2 }}>{second}</div>
      </div>
      {confirming ? (
        <span style={{ display: 'flex', gap: 6 }}>
          <Button
            t={t}
            variant="danger"
            style={{ ...small, opacity: revoking ? 0.6 : 1 }}
            label={
              revoking
                ? tr('settings:devices.revoking')
                : tr(
                    device.current === true
                      ? 'settings:devices.confirmSelf'
                      : 'settings:devices.confirmOther',
                  )
            }
            onClick={onConfirm}
          />
          <Button t={t} variant="ghost" style={small} label={tr('common:cancel')} onClick={onCancel} />
        </span>
      ) : (
        <Button
          t={t}
          variant="ghost"
          style={{ ...small, color: t.danger }}
          label={tr('settings:devices.revoke')}
          onClick={onAsk}
        />
      )}
    </div>
  );
}

/** `session` changes with every sign-in and sign-out: the list is dropped and loaded again. */
export function DevicesSection({ session, signedIn }: { session: number; signedIn: boolean }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  const [devices, setDevices] = useState<DeviceItem[] | null>(null);
  const [error, setError] = useState(false);
  const [confirmId, setConfirmId] = useState<string | null>(null);
  const [revokingId, setRevokingId] = useState<string | null>(null);
  const revokeRunning = useRef(false);
  const generation = useRef(0);

  const load = useCallback(() => {
    const gen = generation.current;
    setError(false);
    loadDevices().then(
      (items) => {
        if (gen === generation.current) setDevices(items);
      },
      () => {
        if (gen !== generation.current) return;
        setError(true);
        setDevices((prev) => prev ?? []);
      },
    );
  }, []);

  useEffect(() => {
    // A new session: nothing of the previous account's list or its confirmation stays.
    generation.current += 1;
    setDevices(null);
    setConfirmId(null);
    setRevokingId(null);
    setError(false);
    revokeRunning.current = false;
    if (signedIn) load();
  }, [session, signedIn, load]);

  const confirm = (id: string) => {
    if (revokeRunning.current) return;
    revokeRunning.current = true;
    setRevokingId(id);
    const gen = generation.current;
    revokeDevice(id).then(
      () => {
        if (gen !== generation.current) return;
        revokeRunning.current = false;
        setRevokingId(null);
        setConfirmId(null);
        load();
      },
      () => {
        if (gen !== generation.current) return;
        revokeRunning.current = false;
        setRevokingId(null);
        setError(true);
      },
    );
  };

  return (
    <div className="devicesSection">
      <Heading text={tr('settings:devices.heading')} />
      <div style={{ border: `0.5px solid ${t.border}`, borderRadius: 10, padding: '2px 12px' }}>
        {devices === null && !error && (
          <div style={{ fontSize: 12.5, color: t.muted, padding: '9px 0' }}>{tr('common:loading')}</div>
        )}
        {devices !== null && devices.length === 0 && !error && (
          <div style={{ fontSize: 12.5, color: t.muted, padding: '9px 0' }}>
            {tr('settings:devices.empty')}
          </div>
        )}
        {devices?.map((d) => (
          <DeviceRow
            key={d.id}
            device={d}
            confirming={confirmId === d.id}
            revoking={revokingId === d.id}
            onAsk={() => setConfirmId(d.id)}
            onCancel={() => setConfirmId(null)}
            onConfirm={() => confirm(d.id)}
          />
        ))}
        {error && (
          <div
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 10,
              padding: '9px 0',
              fontSize: 12.5,
              color: t.danger,
            }}
          >
            <span style={{ flex: 1 }}>{tr('settings:devices.error')}</span>
            <Button
              t={t}
              variant="ghost"
              style={{ height: 28, padding: '0 10px', fontSize: 12 }}
              label={tr('common:retry')}
              onClick={load}
            />
          </div>
        )}
      </div>
      <div style={{ fontSize: 11, color: t.muted, marginTop: 6, lineHeight: '15px' }}>
        {tr('settings:devices.footnote')}
      </div>
    </div>
  );
}
