// Reader of the native bridge's reply frame: u32 little-endian head length, the JSON head, the body.

/** The head of a reply, as the native side writes it. */
export interface FrameMeta {
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
}

export interface ApiFrame {
  meta: FrameMeta;
  body: Uint8Array;
}

export function parseApiFrame(frame: ArrayBuffer | Uint8Array): ApiFrame {
  const bytes = frame instanceof Uint8Array ? frame : new Uint8Array(frame);
  if (bytes.byteLength < 4) throw new Error('api_fetch çerçevesi kısa (başlıksız)');
  const n = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, true);
  if (4 + n > bytes.byteLength) throw new Error('api_fetch çerçevesi kısa (meta taşıyor)');
  const meta = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n))) as FrameMeta;
  return { meta, body: bytes.slice(4 + n) };
}
