// Voice messages in Chromium with a fake microphone against the workspace server: a recording of
// 1.5 s previews, is uploaded as an MP4 voice message and plays back in its bubble.
//   tests/netns/run node --test tests/e2e/voice.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { store, until, useGround } from './ground.mjs';
import { signedInMain } from './harness.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { uploads } from '../workspace/routes/uploads.mjs';

const PORT = 10543;
const ground = useGround({ port: PORT, controlPort: 10579, browser: { media: true } });
const HOST = ground.host;

// The native media commands: the media cache as a map, and upload_to_url as the PUT it makes.
function mediaHandlers() {
  const cache = new Map();
  const puts = [];
  return {
    puts,
    handlers: {
      media_cache_ensure_owner: () => null,
      // The recording this machine uploaded is in its cache, as the native upload leaves it.
      media_cache_get: (args) =>
        cache.get(args.fileId) ??
        (uploads.files.get(args.fileId)?.voice && puts.length
          ? new Uint8Array(puts.at(-1))
          : new Uint8Array(0)),
      media_cache_put: (body, { headers }) => (cache.set(headers.fileid, new Uint8Array(body)), null),
      upload_to_url: async (body, { headers, app }) => {
        const url = new URL(headers['x-up-url']);
        url.port = String(PORT);
        const res = await fetch(url, {
          method: headers['x-up-method'],
          headers: JSON.parse(headers['x-up-headers']),
          body: Buffer.from(body),
        });
        await res.arrayBuffer();
        puts.push(Buffer.from(body));
        app.emit('upload:progress', { id: headers['x-up-id'], loaded: body.length, total: body.length });
        return res.status;
      },
    },
  };
}

describe('voice messages', () => {
  it('records 1.5 s, previews it, sends it and plays it back in its bubble', async () => {
    workspace.reset();
    workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 3, senderId: 'u-can' });
    const user = SEED.users[0];
    const media = mediaHandlers();
    const { app, main } = await signedInMain({
      browser: ground.browser,
      url: ground.dev.url,
      host: HOST,
      email: user.email,
      password: SEED.password,
      handlers: media.handlers,
      // Chromium does not read the test network's CA bundle; the realtime connection is its own.
      contextOptions: { ignoreHTTPSErrors: true },
    });
    try {
      await until(
        () =>
          store(
            main,
            'return !s.getState().booting && s.getState().conn === "connected" && s.getState().chats.length > 0;',
          ),
        'the bootstrap',
      );
      await store(main, 's.getState().selectChat("dm");');
      await main.click('[aria-label="Sesli mesaj kaydet"]');
      await main.waitForSelector('.voiceRecorder[data-phase="recording"]');
      await main.waitForTimeout(1500);
      await main.click('[aria-label="Kaydı durdur"]');
      await main.waitForSelector(
        '.voiceRecorder[data-phase="preview"] [aria-label="Sesli mesajı gönder"]:not([disabled])',
      );

      await main.click('.voiceRecorder [aria-label="Dinle"]');
      await main.waitForSelector('.voiceRecorder [aria-label="Duraklat"]');
      await main.click('.voiceRecorder [aria-label="Duraklat"]');
      await main.click('[aria-label="Sesli mesajı gönder"]');

      const sent = await until(
        () => [...uploads.files.values()].find((f) => f.voice && f.completed),
        'the uploaded voice message',
      );
      assert.equal(sent.name, 'Sesli mesaj.m4a');
      assert.equal(sent.mime, 'audio/mp4');
      assert.equal(sent.waveform.length, 48);
      assert.ok(sent.durationMs >= 1400 && sent.durationMs < 4000, `duration ${sent.durationMs}`);
      // An MP4 container: the first box is "ftyp" (the codec is the browser's choice).
      assert.equal(media.puts[0].subarray(4, 8).toString('latin1'), 'ftyp');

      const bubble = '.voiceBubble .voicePlay[data-tip="Dinle"]';
      await main.waitForSelector(bubble, { timeout: 15000 });
      await main.click(bubble);
      await main.waitForSelector('.voiceBubble .voicePlay[data-tip="Duraklat"]');
      // It plays to its end and returns to the start by itself.
      await main.waitForSelector('.voiceBubble .voicePlay[data-tip="Dinle"]', { timeout: 10000 });
    } finally {
      await app.close();
    }
  });
});
