// Window helpers over plugin:window commands; every call names its window by label.
import { currentLabel, emitTo, invoke, listen, type EventHandler, type UnlistenFn } from './core';

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface Monitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}

export interface ShellWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  center(): Promise<void>;
  /** Asks the window to close for good; pages hide their windows instead where they should stay. */
  close(): Promise<void>;
  /** The same request as the OS close button: the window's own close handling decides. */
  requestClose(): Promise<void>;
  startDragging(): Promise<void>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  title(): Promise<string>;
  setTitle(title: string): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  scaleFactor(): Promise<number>;
  outerSize(): Promise<PhysicalSize>;
  innerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  setPosition(position: PhysicalPosition): Promise<void>;
  setSize(size: PhysicalSize): Promise<void>;
  currentMonitor(): Promise<Monitor | null>;
  primaryMonitor(): Promise<Monitor | null>;
  /** The application's badge (the launcher entry off macOS); 0 removes it. */
  setBadgeCount(count: number): Promise<void>;
  /** The OS close button of this window (`window:close-requested`); the page decides what follows. */
  onCloseRequested(handler: () => void): Promise<UnlistenFn>;
}

function forLabel(event: string, label: string, handler: () => void): Promise<UnlistenFn> {
  const h: EventHandler<{ label?: string } | null> = (ev) => {
    if (!ev.payload?.label || ev.payload.label === label) handler();
  };
  return listen(event, h);
}

export function getWindow(label: string): ShellWindow {
  const cmd = <T = void>(name: string, extra: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:window|${name}`, { label, ...extra });
  return {
    label,
    show: () => cmd('show'),
    hide: () => cmd('hide'),
    setFocus: () => cmd('set_focus'),
    minimize: () => cmd('minimize'),
    unminimize: () => cmd('unminimize'),
    toggleMaximize: () => cmd('toggle_maximize'),
    center: () => cmd('center'),
    close: () => cmd('close'),
    requestClose: () => emitTo(label, 'window:close-requested', { label }),
    startDragging: () => cmd('start_dragging'),
    isVisible: () => cmd<boolean>('is_visible'),
    isFocused: () => cmd<boolean>('is_focused'),
    isMinimized: () => cmd<boolean>('is_minimized'),
    isMaximized: () => cmd<boolean>('is_maximized'),
    title: () => cmd<string>('title'),
    setTitle: (value) => cmd('set_title', { value }),
    setAlwaysOnTop: (value) => cmd('set_always_on_top', { value }),
    scaleFactor: () => cmd<number>('scale_factor'),
    outerSize: () => cmd<PhysicalSize>('outer_size'),
    innerSize: () => cmd<PhysicalSize>('inner_size'),
    outerPosition: () => cmd<PhysicalPosition>('outer_position'),
    setPosition: ({ x, y }) => cmd('set_position', { value: { x, y } }),
    setSize: ({ width, height }) => cmd('set_size', { value: { width, height } }),
    currentMonitor: () => cmd<Monitor | null>('current_monitor'),
    primaryMonitor: () => cmd<Monitor | null>('primary_monitor'),
    setBadgeCount: (count) => cmd('set_badge_count', count > 0 ? { count } : {}),
    onCloseRequested: (handler) => forLabel('window:close-requested', label, handler),
  };
}

export function getCurrentWindow(): ShellWindow {
  return getWindow(currentLabel());
}

export function getAllWindowLabels(): Promise<string[]> {
  return invoke<string[]>('plugin:window|get_all_windows');
}
