// Pieces the three call windows share: round control buttons, the peer's avatar, bands, the
// device menu, the controls of the compact and the video window alike, and the video-upgrade
// prompt. Colours come from the call palette.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { ChevronUp, Lock, MessageSquare, Mic, MicOff, Phone, PhoneOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { CALL_COLORS as C, FONT_STACK } from '../../resources/theme/palette';
import {
  DEVICE_KEYS,
  emitWindowEvent,
  listDevices,
  openPrivacySettings,
  sendCmd,
  storeDevice,
  storedDevice,
} from './callWindow';
import { tipProps } from '../../resources/components/tooltips';

export const WINDOW_STYLE: CSSProperties = {
  height: '100vh',
  boxSizing: 'border-box',
  display: 'flex',
  flexDirection: 'column',
  color: C.text,
  fontFamily: FONT_STACK,
  background: `linear-gradient(${C.bgTop}, ${C.bgBottom})`,
  overflow: 'hidden',
  userSelect: 'none',
};

/** A small icon button without a face of its own: the device chevron, the compact window's hide. */
export const QUIET_BUTTON: CSSProperties = {
  border: 'none',
  background: 'transparent',
  color: C.dim,
  borderRadius: 6,
  padding: 3,
  display: 'grid',
  placeItems: 'center',
  cursor: 'pointer',
};

export function CtrlButton(props: {
  label: string;
  onClick?: () => void;
  active?: boolean;
  danger?: boolean;
  accept?: boolean;
  disabled?: boolean;
  locked?: boolean;
  testId?: string;
  children: ReactNode;
}) {
  const bg = props.danger ? C.end : props.accept ? C.accept : props.active ? C.ctrlActive : C.ctrl;
  const fg = props.active && !props.danger && !props.accept ? C.ctrlActiveIcon : C.ctrlIcon;
  return (
    <button
      type="button"
      {...tipProps(props.label)}
      aria-label={props.label}
      aria-pressed={props.active ? true : undefined}
      data-testid={props.testId}
      disabled={props.disabled}
      onClick={props.locked ? undefined : props.onClick}
      style={{
        position: 'relative',
        // A row may set a smaller size for its buttons (the compact window's narrow row).
        width: 'var(--ctrl-size, 44px)',
        height: 'var(--ctrl-size, 44px)',
        borderRadius: '50%',
        border: 'none',
        background: bg,
        color: fg,
        display: 'grid',
        placeItems: 'center',
        cursor: props.disabled || props.locked ? 'default' : 'pointer',
        opacity: props.disabled || props.locked ? 0.5 : 1,
      }}
    >
      {props.children}
      {props.locked && (
        <Lock size={12} data-lock="" style={{ position: 'absolute', right: 2, bottom: 2 }} aria-hidden />
      )}
    </button>
  );
}

export function PeerAvatar(props: { initials: string; phone?: boolean; speaking?: boolean; size?: number }) {
  const size = props.size ?? 72;
  return (
    <div
      data-speaking={props.speaking ? '' : undefined}
      style={{
        width: size,
        height: size,
        borderRadius: size / 2,
        background: C.ctrl,
        display: 'grid',
        placeItems: 'center',
        fontSize: size / 3,
        fontWeight: 600,
        boxShadow: props.speaking ? `0 0 0 4px ${C.accept}` : 'none',
      }}
    >
      {props.phone ? <Phone size={size / 2.5} aria-hidden /> : props.initials}
    </div>
  );
}

export function Band(props: { tone: 'warn' | 'share' | 'poor'; children: ReactNode }) {
  const style: CSSProperties =
    props.tone === 'warn'
      ? { background: C.reconnectingBg, color: C.reconnectingText }
      : props.tone === 'share'
        ? { background: C.shareBandBg, color: C.shareBandText }
        : { color: C.qualityPoorText };
  return (
    <div role="status" style={{ ...style, padding: '4px 10px', fontSize: 12, display: 'flex', gap: 8 }}>
      {props.children}
    </div>
  );
}

/** The sharing band with its Stop button (the media owner stops the share). */
export function SharingBand() {
  const { t } = useTranslation('calls');
  return (
    <Band tone="share">
      <span>{t('screen.sharingBand')}</span>
      <button type="button" onClick={() => emitWindowEvent('media:screen-cmd', { cmd: 'stop' })}>
        {t('screen.stop')}
      </button>
    </Band>
  );
}

export function peerIssueKey(issue: unknown): string {
  if (issue === 'mic') return 'peer.micIssue';
  if (issue === 'camera') return 'peer.camIssue';
  return 'peer.mediaIssue';
}

type Section = 'mic' | 'out' | 'cam';
const KINDS: Record<Section, MediaDeviceKind> = { mic: 'audioinput', out: 'audiooutput', cam: 'videoinput' };
const TITLES: Record<Section, string> = {
  mic: 'device.micSection',
  out: 'device.speakerSection',
  cam: 'device.cameraSection',
};
const CMDS: Record<Section, string> = { mic: 'set-mic', out: 'set-out', cam: 'set-cam' };

/** Devices of the page by kind: the labelled ones, and whether labels are withheld. */
export function deviceSections(devices: readonly MediaDeviceInfo[]) {
  const out = {} as Record<Section, { items: MediaDeviceInfo[]; noPermission: boolean }>;
  for (const s of Object.keys(KINDS) as Section[]) {
    const all = devices.filter((d) => d.kind === KINDS[s]);
    const items = all.filter((d) => d.deviceId && d.label);
    out[s] = { items, noPermission: all.length > 0 && items.length === 0 };
  }
  return out;
}

export function DeviceMenu(props: { camera: boolean; onClose: () => void }) {
  const { t, i18n } = useTranslation('calls');
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [, redraw] = useState(0);
  const ref = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  useEffect(() => {
    let live = true;
    listDevices().then(
      (list) => live && setDevices(list),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    const away = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [onClose]);
  const sections = deviceSections(devices);
  const shown: Section[] = props.camera ? ['mic', 'out', 'cam'] : ['mic', 'out'];
  return (
    <div
      ref={ref}
      role="menu"
      style={{
        position: 'absolute',
        bottom: 56,
        left: 8,
        minWidth: 220,
        background: C.popover,
        border: `1px solid ${C.border}`,
        borderRadius: 8,
        padding: 6,
        zIndex: 10,
        fontSize: 12,
      }}
    >
      {shown.map((s) => {
        const { items, noPermission } = sections[s];
        const stored = storedDevice(DEVICE_KEYS[s]);
        const selected = items.find((d) => d.deviceId === stored)?.deviceId ?? items[0]?.deviceId;
        return (
          <div key={s} data-section={s}>
            <div style={{ color: C.dim, padding: '4px 6px' }}>
              {t(TITLES[s]).toLocaleUpperCase(i18n.language)}
            </div>
            {items.length === 0 &&
              (noPermission ? (
                <button
                  type="button"
                  onClick={() => openPrivacySettings(s === 'cam' ? 'camera' : 'microphone')}
                >
                  {t('device.noPermission')}
                </button>
              ) : (
                <div style={{ padding: '2px 6px', color: C.dim }}>{t('device.notFound')}</div>
              ))}
            {items.map((d) => (
              <button
                type="button"
                role="menuitemradio"
                aria-checked={d.deviceId === selected}
                key={d.deviceId}
                onClick={() => {
                  storeDevice(DEVICE_KEYS[s], d.deviceId);
                  emitWindowEvent('media:cmd', { cmd: CMDS[s], deviceId: d.deviceId });
                  redraw((n) => n + 1);
                }}
                style={{
                  display: 'block',
                  width: '100%',
                  textAlign: 'left',
                  fontWeight: d.deviceId === selected ? 600 : 400,
                }}
              >
                {d.label}
              </button>
            ))}
          </div>
        );
      })}
    </div>
  );
}

/** The small chevron beside the mute button that opens the device menu. */
export function DeviceChevron(props: { onClick: () => void }) {
  const { t } = useTranslation('calls');
  return (
    <button
      type="button"
      {...tipProps(t('device.select'))}
      aria-label={t('device.select')}
      onClick={props.onClick}
      style={QUIET_BUTTON}
    >
      <ChevronUp size={14} aria-hidden />
    </button>
  );
}

/** The mute button with the chevron of the device menu beside it; `camera` adds the cameras. */
export function MicControls(props: { muted: boolean; camera: boolean }) {
  const { t } = useTranslation('calls');
  const [menu, setMenu] = useState(false);
  return (
    <>
      <CtrlButton
        label={t(props.muted ? 'ctrl.unmute' : 'ctrl.mute')}
        active={props.muted}
        onClick={() => sendCmd('mute')}
      >
        {props.muted ? <MicOff size={18} /> : <Mic size={18} />}
      </CtrlButton>
      <DeviceChevron onClick={() => setMenu((m) => !m)} />
      {menu && <DeviceMenu camera={props.camera} onClose={() => setMenu(false)} />}
    </>
  );
}

export function GoToChatButton() {
  const { t } = useTranslation('calls');
  return (
    <CtrlButton label={t('ctrl.goToChat')} onClick={() => sendCmd('go-to-chat')}>
      <MessageSquare size={18} />
    </CtrlButton>
  );
}

export function EndCallButton() {
  const { t } = useTranslation('calls');
  return (
    <CtrlButton label={t('ctrl.end')} danger onClick={() => sendCmd('end')}>
      <PhoneOff size={18} />
    </CtrlButton>
  );
}

/** The peer asks to switch to video: a 30 s countdown that is only shown (main declines by itself). */
export function UpgradePrompt(props: { peerName: string; callId: string }) {
  const { t } = useTranslation('calls');
  const [left, setLeft] = useState(30);
  useEffect(() => {
    setLeft(30);
    const h = setInterval(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearInterval(h);
  }, [props.callId]);
  return (
    <div
      role="alertdialog"
      style={{ padding: 10, background: C.popover, borderTop: `1px solid ${C.border}` }}
    >
      <div>
        <b>{props.peerName}</b> {t('upgrade.wants')} <span>{t('upgrade.seconds', { sn: left })}</span>
      </div>
      <div style={{ display: 'flex', gap: 8, marginTop: 6 }}>
        <button type="button" onClick={() => sendCmd('upgrade-decline')}>
          {t('upgrade.decline')}
        </button>
        <button type="button" onClick={() => sendCmd('upgrade-accept')}>
          {t('upgrade.accept')}
        </button>
      </div>
    </div>
  );
}
