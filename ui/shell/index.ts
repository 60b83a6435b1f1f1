// The shell's script interface: the only module that speaks to the native bridge. The native
// call objects are in ./rtc, imported by the call windows alone so that no other page loads them.
export {
  invoke,
  listen,
  once,
  emit,
  emitTo,
  currentLabel,
  setTransport,
  listenerRegistry,
  type InvokeOptions,
  type ShellEvent,
  type EventHandler,
  type UnlistenFn,
  type ListenerRegistry,
  type VelmoraInternals,
} from './core';
export { nativeTransport, IPC_BASE, type Transport, type EventMessage, type NativeBridge } from './transport';
export {
  getWindow,
  getCurrentWindow,
  getAllWindowLabels,
  type ShellWindow,
  type Monitor,
  type PhysicalPosition,
  type PhysicalSize,
} from './window';
export { mediaStreamUrl, MEDIA_SCHEME_BASE } from './media';
export {
  deepLink,
  autostart,
  opener,
  processControl,
  notification,
  updater,
  type UpdateMetadata,
  type UpdateDownloadEvent,
} from './plugins';
export {
  createFakeHub,
  WINDOW_LABELS,
  type FakeHub,
  type FakeHandler,
  type FakeCall,
  type FakeCallContext,
  type FakeWindowState,
} from './fake';
