// Window buttons drawn by the page off macOS (the windows there have no system title bar).
import type { KeyboardEvent, ReactNode } from 'react';
import { Minus, Square, X } from 'lucide-react';
import { getCurrentWindow } from '../shell';
import { tipProps } from '../resources/components/tooltips';
import { translate } from '../resources/i18n';
import { IS_MAC } from './platform';

export interface WindowControlsProps {
  maximizable?: boolean;
  color?: string;
  /** Defaults to the running platform. */
  isMac?: boolean;
}

function Control(props: { label: string; className: string; onActivate: () => void; children: ReactNode }) {
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      props.onActivate();
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={props.label}
      {...tipProps(props.label)}
      className={props.className}
      onClick={props.onActivate}
      onKeyDown={onKeyDown}
    >
      {props.children}
    </div>
  );
}

export function WindowControls({
  maximizable = true,
  color = 'var(--win-ctl-fg, #6b7a7c)',
  isMac = IS_MAC,
}: WindowControlsProps) {
  if (isMac) return null;
  // Failures of window commands change nothing the user could act on.
  const run = (action: (w: ReturnType<typeof getCurrentWindow>) => Promise<void>) => () => {
    action(getCurrentWindow()).catch(() => {});
  };
  return (
    <div
      className="winCtls"
      style={{
        position: 'absolute',
        top: 0,
        right: 0,
        height: '100%',
        display: 'flex',
        alignItems: 'stretch',
        zIndex: 30,
      }}
    >
      <Control
        label={translate('chat:window.minimize')}
        className="winCtl"
        onActivate={run((w) => w.minimize())}
      >
        <Minus size={15} strokeWidth={2} color={color} />
      </Control>
      {maximizable && (
        <Control
          label={translate('chat:window.maximize')}
          className="winCtl"
          onActivate={run((w) => w.toggleMaximize())}
        >
          <Square size={12} strokeWidth={2} color={color} />
        </Control>
      )}
      <Control
        label={translate('common:close')}
        className="winCtl winCtlClose"
        onActivate={run((w) => w.requestClose())}
      >
        <X size={15} strokeWidth={2} color={color} />
      </Control>
    </div>
  );
}
