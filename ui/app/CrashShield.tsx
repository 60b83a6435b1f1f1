// Catches render errors and uncaught errors of the page: one automatic reload per calm period,
// otherwise a fallback screen; call windows never reload during a live call.
import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from 'react';
import { emitTo, getCurrentWindow } from '../shell';
import { translate } from '../resources/i18n';
import { SHELL_COLORS as C, FONT_STACK } from './colors';
import { startDragOnMouseDown } from './drag';
import { onEvent } from '../shell/events';
import {
  STABLE_MS,
  claimCrashReload,
  countsAsCrash,
  crashDecision,
  isCallPhaseLive,
  releaseCrashReload,
  windowKind,
  type CrashSource,
  type WindowKind,
} from './crash';

type Mode = 'ok' | 'reloading' | 'fallback';

export interface CrashShieldProps {
  label: string;
  children: ReactNode;
  /** Reloads the page; the page's own reload unless a test passes another. */
  reload?: () => void;
}

let mountedShield: CrashShield | null = null;
let handlersInstalled = false;

export function installGlobalCrashHandlers(win: Window = window): void {
  if (handlersInstalled) return;
  handlersInstalled = true;
  win.addEventListener('error', (e: ErrorEvent) => {
    if (countsAsCrash(e.error)) mountedShield?.globalCrash(e.error, 'global-error');
  });
  win.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    if (countsAsCrash(e.reason)) mountedShield?.globalCrash(e.reason, 'unhandledrejection');
  });
}

const reloadPage = () => window.location.reload();

export class CrashShield extends Component<CrashShieldProps, { mode: Mode }> {
  override state: { mode: Mode } = { mode: 'ok' };
  private readonly kind: WindowKind;
  // Mirrors state.mode at once: crash sources need the mode before React re-renders.
  private mode: Mode = 'ok';
  private lastPhase: string | null | undefined = null;
  private stableTimer: ReturnType<typeof setTimeout> | undefined;
  private unsubscribers: Array<() => void> = [];
  private reloading = false;
  private unmounted = false;

  constructor(props: CrashShieldProps) {
    super(props);
    this.kind = windowKind(props.label);
  }

  static getDerivedStateFromError(): { mode: Mode } {
    return { mode: 'fallback' };
  }

  override componentDidMount(): void {
    this.unmounted = false;
    // eslint-disable-next-line @typescript-eslint/no-this-alias -- the page's one mounted shield
    mountedShield = this;
    installGlobalCrashHandlers();
    this.stableTimer = setTimeout(() => releaseCrashReload(), STABLE_MS);
    if (this.kind === 'call') {
      onEvent<{ phase?: string } | null>('call:state', (state) => {
        this.lastPhase = state?.phase;
        if (this.mode === 'fallback' && !isCallPhaseLive(this.lastPhase)) this.deferredReload();
      }).then(
        (unlisten) => {
          if (this.unmounted) unlisten();
          else this.unsubscribers.push(unlisten);
        },
        () => {},
      );
    }
  }

  override componentWillUnmount(): void {
    this.unmounted = true;
    if (mountedShield === this) mountedShield = null;
    clearTimeout(this.stableTimer);
    for (const unsubscribe of this.unsubscribers.splice(0)) unsubscribe();
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    this.mode = 'fallback';
    if (countsAsCrash(error)) this.handleCrash(error, 'render');
  }

  globalCrash(error: Error, source: CrashSource): void {
    if (this.mode === 'ok') this.handleCrash(error, source);
  }

  private setMode(mode: Mode): void {
    this.mode = mode;
    if (!this.unmounted) this.setState({ mode });
  }

  private reload(): void {
    (this.props.reload ?? reloadPage)();
  }

  private handleCrash(error: Error, source: CrashSource): void {
    if (this.reloading) return;
    clearTimeout(this.stableTimer);
    const decision = crashDecision(this.kind, isCallPhaseLive(this.lastPhase), source, () =>
      claimCrashReload(),
    );
    console.error(`[kalkan] ${this.props.label} crash (${source}) → ${decision}`, error);
    if (decision === 'auto-reload') {
      this.reloading = true;
      this.setMode('reloading');
      this.reload();
    } else if (decision === 'fallback' && this.mode !== 'fallback') {
      this.setMode('fallback');
    }
  }

  private deferredReload(): void {
    if (this.reloading || !claimCrashReload()) return;
    this.reloading = true;
    this.reload();
  }

  override render(): ReactNode {
    const { mode } = this.state;
    if (mode === 'ok') return this.props.children;
    const call = this.kind === 'call';
    if (mode === 'reloading') {
      return <div style={{ height: '100vh', background: call ? C.callBgTop : C.petrol900 }} />;
    }
    return call ? <CallCrashFallback label={this.props.label} /> : <StandardCrashFallback />;
  }
}

export function StandardCrashFallback() {
  return (
    <div
      style={{
        height: '100vh',
        background: C.petrol900,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 10,
        padding: 24,
        textAlign: 'center',
        fontFamily: FONT_STACK,
      }}
    >
      <div style={{ fontSize: 15.5, fontWeight: 600, color: C.textOnDark }}>
        {translate('chat:crash.title')}
      </div>
      <div style={{ fontSize: 12.5, color: C.petrol200, maxWidth: 340, lineHeight: 1.55 }}>
        {translate('chat:crash.body')}
      </div>
      <button
        type="button"
        onClick={reloadPage}
        style={{
          border: 'none',
          borderRadius: 10,
          padding: '9px 18px',
          fontSize: 13,
          fontWeight: 600,
          cursor: 'pointer',
          background: C.petrol500,
          color: C.textOnDark,
          marginTop: 6,
        }}
      >
        {translate('chat:crash.reload')}
      </button>
    </div>
  );
}

const callButton: CSSProperties = {
  border: 'none',
  borderRadius: 10,
  padding: '8px 16px',
  fontSize: 12.5,
  fontWeight: 600,
  cursor: 'pointer',
  fontFamily: FONT_STACK,
};

export function CallCrashFallback({ label }: { label: string }) {
  const toast = label === 'call-toast';
  const hide = () => {
    if (!toast) emitTo('main', 'call:cmd', { cmd: 'hide' }).catch(() => {});
    getCurrentWindow()
      .hide()
      .catch(() => {});
  };
  const end = () => {
    emitTo('main', 'call:cmd', { cmd: 'end' }).catch(() => {});
  };
  return (
    <div
      style={{
        height: '100vh',
        background: `linear-gradient(to bottom, ${C.callBgTop}, ${C.callBgBottom})`,
        border: `0.5px solid ${C.callBorder}`,
        borderRadius: 18,
        overflow: 'hidden',
        display: 'flex',
        flexDirection: 'column',
      }}
    >
      <div style={{ height: 26, flexShrink: 0 }} onMouseDown={startDragOnMouseDown} />
      <div
        style={{
          flex: 1,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 9,
          padding: '0 18px 18px',
          textAlign: 'center',
        }}
      >
        <div style={{ fontSize: 13.5, fontWeight: 600, color: C.callText }}>
          {translate('calls:crash.title')}
        </div>
        <div style={{ fontSize: 11.5, color: C.callDim, lineHeight: 1.5, maxWidth: 300 }}>
          {translate(toast ? 'calls:crash.toastBody' : 'calls:crash.body')}
        </div>
        <div style={{ display: 'flex', gap: 8, marginTop: 5 }}>
          <button
            type="button"
            onClick={hide}
            style={{ ...callButton, background: C.callCtrl, color: C.callCtrlIcon }}
          >
            {translate('calls:crash.hide')}
          </button>
          {!toast && (
            <button
              type="button"
              onClick={end}
              style={{ ...callButton, background: C.callEnd, color: '#FFFFFF' }}
            >
              {translate('calls:crash.end')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
