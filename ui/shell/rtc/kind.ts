// Which call engine this page has; apart from the native objects so that a page that only asks
// (the main window deciding whether a call can start) does not load them.

/** 'browser' keeps the web view's own objects; null means this page cannot run calls. */
export function callEngineKind(): 'browser' | 'native' | null {
  if (typeof (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection === 'function')
    return 'browser';
  return globalThis.window?.__VELMORA__?.rtc === 'native' ? 'native' : null;
}
