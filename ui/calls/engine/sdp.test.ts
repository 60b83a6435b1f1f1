import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { rewriteRemoteSdp } from './sdp';

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');

describe('rewriteRemoteSdp', () => {
  it('inserts the Opus and video fmtp lines right after rtpmap lines that have none, keeping CRLF', () => {
    const out = rewriteRemoteSdp(fixture('opus-no-fmtp.sdp'));
    const lines = out.split('\r\n');
    expect(out).not.toMatch(/[^\r]\n/);
    const at = lines.indexOf('a=rtpmap:111 opus/48000/2');
    expect(lines[at + 1]).toBe('a=fmtp:111 useinbandfec=1;maxaveragebitrate=40000;stereo=0');
    const vp8 = lines.indexOf('a=rtpmap:96 VP8/90000');
    expect(lines[vp8 + 1]).toBe('a=fmtp:96 x-google-start-bitrate=800');
    expect(lines).toContain('a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;x-google-start-bitrate=800');
    // Neither RED nor RTX are touched.
    expect(lines).toContain('a=fmtp:63 111/111');
    expect(lines).toContain('a=fmtp:97 apt=96');
    expect(lines.filter((l) => l.startsWith('a=fmtp:111'))).toHaveLength(1);
  });

  it('keeps the other parameters of an existing fmtp line in their order and LF endings', () => {
    const out = rewriteRemoteSdp(fixture('opus-with-fmtp.sdp'));
    expect(out).not.toContain('\r');
    expect(out.split('\n')).toContain('a=fmtp:111 minptime=10;useinbandfec=1;cbr;stereo=0;maxaveragebitrate=40000');
  });

  it.each([
    ['no Opus payload', fixture('no-opus.sdp')],
    ['empty text', ''],
  ])('returns the text unchanged with %s', (_name, sdp) => {
    expect(rewriteRemoteSdp(sdp)).toBe(sdp);
  });
});
