// The outbox survives a killed page: cycles of sending while the server drops or delays its
// acknowledgements, the page's renderer crashed at a random moment and the window opened again.
// At the end every message is at the server exactly once. VELMORA_OUTBOX_CYCLES sets the count
// (./x test --long runs more).
//   tests/netns/run node --test tests/e2e/outbox.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { store, until, useGround } from './ground.mjs';
import { desktopHandlers, startApp } from './harness.mjs';
import { signInThroughLogin } from './signedIn.mjs';
import { realtime } from '../workspace/realtime/index.mjs';
import { workspace } from '../workspace/rest/index.mjs';

const CYCLES = Number(process.env.VELMORA_OUTBOX_CYCLES ?? 20);
const PER_CYCLE = 2;
const CONV = 'dm-outbox';

// On 443: the login window's workspace field names the host without a port.
const ground = useGround({ port: 443, controlPort: 8096, browser: { trustTestServer: true } });

// The dev server compiles the page's modules on its first load, which can outlast a page's wait.
async function warmUp() {
  const warm = await ground.browser.newContext();
  await (await warm.newPage()).goto(ground.dev.url, { timeout: 180_000, waitUntil: 'networkidle' });
  await warm.close();
}

// A seeded random, so a failing run can be told apart and repeated with the same moments.
function random(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
}

async function openMain(app) {
  const main = await app.open('main');
  await until(
    () => store(main, 'return !s.getState().booting && s.getState().conn === "connected";'),
    'the realtime connection',
    30_000,
  );
  await store(main, 's.getState().selectChat(a);', CONV);
  await until(() => main.$('.composerField'), 'the conversation', 30_000);
  return main;
}

const atServer = () =>
  workspace.conversations
    .messagesOf(CONV)
    .filter((m) => m.senderId === 'u-ada')
    .map((m) => m.body);

describe('the outbox', () => {
  it(
    `delivers every message exactly once through ${CYCLES} killed pages`,
    { timeout: 60_000 + CYCLES * 30_000 },
    async () => {
      const seed = Number(process.env.VELMORA_OUTBOX_SEED ?? Date.now() % 100000);
      const rnd = random(seed);
      await warmUp();
      workspace.reset();
      workspace.conversations.seed({ id: CONV, members: ['u-ada', 'u-can'] });
      const { handlers } = await desktopHandlers();
      const app = await startApp({ browser: ground.browser, url: ground.dev.url, handlers });
      try {
        const login = await app.open('login');
        await signInThroughLogin(login);
        let main = await openMain(app);
        const sent = [];
        for (let cycle = 0; cycle < CYCLES; cycle++) {
          realtime.server.clearAckRules();
          if (rnd() < 0.5)
            realtime.server.dropAcks({ events: ['msg:send'], times: 1 + Math.floor(rnd() * 2) });
          else realtime.server.delayAcks(300 + Math.floor(rnd() * 2500), { events: ['msg:send'] });
          for (let k = 0; k < PER_CYCLE; k++) {
            const body = `c${cycle}-m${k}`;
            await store(main, 's.getState().sendMessage(a);', body);
            sent.push(body);
          }
          // The rows are on screen, so the user takes them as sent; the kill comes at any moment after.
          await main.waitForSelector(`.msgRow:has-text("c${cycle}-m${PER_CYCLE - 1}")`);
          await main.waitForTimeout(Math.floor(rnd() * 1500));
          // The renderer dies at once; the command itself is never answered.
          const cdp = await app.context.newCDPSession(main);
          const crashed = new Promise((r) => main.once('crash', r));
          cdp.send('Page.crash').catch(() => {});
          await Promise.race([crashed, new Promise((r) => setTimeout(r, 5000))]);
          await main.close();
          main = await openMain(app);
        }
        realtime.server.clearAckRules();
        await until(() => sent.every((b) => atServer().includes(b)), 'every message at the server', 120_000);
        // Late resends would show up as duplicates now.
        await main.waitForTimeout(3000);
        const got = atServer();
        const twice = got.filter((b, i) => got.indexOf(b) !== i);
        const lost = sent.filter((b) => !got.includes(b));
        assert.deepEqual({ lost, twice }, { lost: [], twice: [] }, `seed ${seed}`);
        assert.equal(got.length, sent.length, `seed ${seed}`);
      } finally {
        await app.close();
      }
    },
  );
});
