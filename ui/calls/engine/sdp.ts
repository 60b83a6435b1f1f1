// Rewrites remote descriptions before they are set: Opus gets in-band FEC, a mono 40 kb/s cap,
// and video codecs a higher start bitrate. Local descriptions are sent as the browser made them.

const OPUS_PARAMS: [string, string][] = [
  ['useinbandfec', '1'],
  ['maxaveragebitrate', '40000'],
  ['stereo', '0'],
];
const VIDEO_PARAMS: [string, string][] = [['x-google-start-bitrate', '800']];

const OPUS_RTPMAP = /^a=rtpmap:(\d+) opus\/48000(\/\d+)?$/i;
const VIDEO_RTPMAP = /^a=rtpmap:(\d+) (H264|VP8|VP9|AV1)\/90000$/i;

function mergeParams(params: string, wanted: [string, string][]): string {
  const pairs: [string, string][] = [];
  for (const raw of params.split(';')) {
    const part = raw.trim();
    if (!part) continue;
    const eq = part.indexOf('=');
    pairs.push(eq < 0 ? [part, ''] : [part.slice(0, eq).trim(), part.slice(eq + 1).trim()]);
  }
  for (const [key, value] of wanted) {
    const at = pairs.findIndex(([k]) => k === key);
    if (at >= 0) pairs[at][1] = value;
    else pairs.push([key, value]);
  }
  return pairs.map(([k, v]) => (v === '' ? k : `${k}=${v}`)).join(';');
}

function applyCodec(lines: string[], rtpmap: RegExp, wanted: [string, string][]): string[] {
  const types = new Set<string>();
  for (const line of lines) {
    const m = rtpmap.exec(line);
    if (m) types.add(m[1]);
  }
  if (types.size === 0) return lines;
  const withFmtp = new Set<string>();
  const out = lines.map((line) => {
    const m = /^a=fmtp:(\d+) (.*)$/.exec(line);
    if (!m || !types.has(m[1])) return line;
    withFmtp.add(m[1]);
    return `a=fmtp:${m[1]} ${mergeParams(m[2], wanted)}`;
  });
  const result: string[] = [];
  for (const line of out) {
    result.push(line);
    const m = rtpmap.exec(line);
    if (m && !withFmtp.has(m[1])) {
      withFmtp.add(m[1]);
      result.push(`a=fmtp:${m[1]} ${wanted.map(([k, v]) => `${k}=${v}`).join(';')}`);
    }
  }
  return result;
}

export function rewriteRemoteSdp(sdp: string): string {
  try {
    const eol = sdp.includes('\r\n') ? '\r\n' : '\n';
    const lines = sdp.split(/\r\n|\r|\n/);
    if (!lines.some((l) => OPUS_RTPMAP.test(l))) return sdp;
    const opus = applyCodec(lines, OPUS_RTPMAP, OPUS_PARAMS);
    return applyCodec(opus, VIDEO_RTPMAP, VIDEO_PARAMS).join(eol);
  } catch {
    return sdp;
  }
}
