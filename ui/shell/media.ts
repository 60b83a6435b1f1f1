// The URL a media element plays a registered stream from: the velmora-media scheme, or on Linux
// the loopback address the shell hands out (WebKitGTK's player refuses custom schemes).
import type { NativeBridge } from './transport';

export const MEDIA_SCHEME_BASE = 'velmora-media://localhost/';

export function mediaStreamUrl(
  fileId: string,
  bridge: NativeBridge | undefined = globalThis.window?.__VELMORA__,
): string {
  const base = bridge?.mediaBase;
  const usable = typeof base === 'string' && /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/$/.test(base);
  return (usable ? base : MEDIA_SCHEME_BASE) + encodeURIComponent(fileId);
}
