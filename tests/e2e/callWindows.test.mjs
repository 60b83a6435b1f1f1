// A video call between two users through their call windows, in Chromium against the workspace
// server: each user's `main` signs in and drives the call; its call windows are there, hidden,
// from the start, as the shell creates them. Ada calls Can; Can's
// toast rings and he answers; both see live remote video; Ada's fake screen share shows on Can's
// side; Ada ends, both toasts show the end, and the server keeps one report per side.
//   tests/netns/run node --test tests/e2e/callWindows.test.mjs
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { addVethPair } from './callMediaPeers.mjs';
import { store, until as waitUntil, useGround } from './ground.mjs';
import { signedInMain } from './harness.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { calls } from '../workspace/realtime/index.mjs';

const IN_NETNS = !!process.env.VELMORA_NETNS_DIR;
const [ADA, CAN] = SEED.users;
// Chromium's fake screen for getDisplayMedia, picked without a chooser.
const SCREEN_ARGS = [
  '--auto-select-desktop-capture-source=Entire screen',
  '--enable-usermedia-screen-capturing',
];

let ground;
const users = [];

// Two browsers' media take longer than one page's store, and are looked at less often.
const until = (check, what) => waitUntil(check, what, 30_000, 100);

/**
 * The call windows as the shell has them: created hidden at start-up next to `main`, then shown
 * and hidden by `main` (the harness keeps each window's visibility).
 */
async function callWindows(app) {
  const pages = {};
  for (const label of ['call-toast', 'call-compact', 'call-video']) pages[label] = await app.open(label);
  return {
    page: (label) => pages[label],
    visible: (label) => app.windows.get(label)?.visible === true,
  };
}

async function signIn(user) {
  const { app, main } = await signedInMain({
    browser: ground.browser,
    url: ground.dev.url,
    host: ground.host,
    email: user.email,
    password: SEED.password,
    contextOptions: { ignoreHTTPSErrors: true },
    // Linux answers: no per-application capture authorisation, requests granted.
    handlers: {
      media_authorization_status: () => 'unknown',
      request_media_access: () => true,
    },
  });
  const windows = await callWindows(app);
  await until(
    () => store(main, 'return !s.getState().booting && s.getState().chats.length >= 1;'),
    'the bootstrap',
  );
  const u = { user, app, main, windows };
  users.push(u);
  return u;
}

const phaseOf = (u) => store(u.main, 'return s.getState().call.phase;');

function liveRemoteVideo(page) {
  return page.waitForFunction(
    () => {
      const v = document.querySelector('video[data-testid="remote-video"]');
      const src = v?.srcObject;
      return (
        !!src && !v.paused && v.readyState >= 2 && src.getVideoTracks().some((t) => t.readyState === 'live')
      );
    },
    null,
    { timeout: 45_000 },
  );
}

const failures = (u) =>
  [...u.app.console.entries()]
    .map(([label, list]) => `${label}: ${JSON.stringify(list.filter((m) => m.type !== 'debug').slice(-15))}`)
    .join('\n');

describe(
  'a video call through the call windows',
  { skip: IN_NETNS ? false : 'runs inside tests/netns/run' },
  () => {
    // In this order: the veth pair before the browser starts, the users' apps closed before it.
    before(() => addVethPair());
    after(async () => {
      for (const u of users) await u.app.close().catch(() => {});
    });
    ground = useGround({ port: 9977, controlPort: 9721, browser: { media: true, extraArgs: SCREEN_ARGS } });
    before(() => {
      workspace.reset();
      calls.reset();
      workspace.conversations.seed({ id: 'dm-ada-can', members: [ADA.id, CAN.id] });
    });

    it('rings, connects with video both ways, shows a screen share and ends with one report per side', async () => {
      const a = await signIn(ADA);
      const b = await signIn(CAN);
      try {
        // Ada calls Can: her compact window shows the outgoing call, Can's toast rings.
        await store(a.main, 'void s.getState().startCall(a, "video");', {
          userId: CAN.id,
          name: CAN.name,
          title: CAN.title,
        });
        const aCompact = a.windows.page('call-compact');
        const bToast = b.windows.page('call-toast');
        await until(async () => (await phaseOf(b)) === 'incoming', "Can's incoming call");
        const accept = bToast.getByRole('button', { name: 'Yanıtla', exact: true });
        await accept.waitFor({ timeout: 15_000 });
        assert.ok(b.windows.visible('call-toast'));
        assert.ok(a.windows.visible('call-compact'));
        assert.equal((await aCompact.getByText(CAN.name).count()) > 0, true);

        // Can answers: his toast goes, his video window opens, Ada's compact window gives way to video.
        await accept.click();
        const bVideo = b.windows.page('call-video');
        const aVideo = a.windows.page('call-video');
        await until(() => !b.windows.visible('call-toast'), "Can's toast to hide");
        await until(
          () => a.windows.visible('call-video') && !a.windows.visible('call-compact'),
          "Ada's video window",
        );
        assert.ok(b.windows.visible('call-video'));

        await Promise.all([liveRemoteVideo(aVideo), liveRemoteVideo(bVideo)]).catch((e) => {
          throw new Error(`${e.message}\nAda:\n${failures(a)}\nCan:\n${failures(b)}`);
        });
        assert.equal(await phaseOf(a), 'active');
        assert.equal(await phaseOf(b), 'active');

        // Ada shares her (fake) screen; Can's video window names her as sharing.
        await aVideo.mouse.move(200, 200);
        await aVideo.getByRole('button', { name: 'Ekranı paylaş', exact: true }).click();
        await aVideo.getByRole('dialog').getByText('Paylaşımı başlat', { exact: true }).click();
        await bVideo
          .getByTestId('peer-sharing')
          .filter({ hasText: `${ADA.name} ekranını paylaşıyor` })
          .waitFor({ timeout: 30_000 })
          .catch((e) => {
            throw new Error(`${e.message}\nAda:\n${failures(a)}\nCan:\n${failures(b)}`);
          });
        // Ada ends: both toasts show the end, then the call windows go away.
        await aVideo.mouse.move(220, 220);
        await aVideo.getByRole('button', { name: 'Aramayı bitir', exact: true }).click();
        const aToast = a.windows.page('call-toast');
        await Promise.all(
          [
            [a, aToast],
            [b, bToast],
          ].map(async ([u, toast]) => {
            await toast
              .getByTestId('end-notice')
              .filter({ hasText: 'Arama sona erdi' })
              .waitFor({ timeout: 15_000 })
              .catch(async (e) => {
                const seen = await toast.evaluate(() => document.body.innerText).catch(() => '?');
                throw new Error(
                  `${u.user.name}'s toast: ${e.message}; shows "${seen}"; phase ${await phaseOf(u)}`,
                );
              });
            await until(() => u.windows.visible('call-toast'), `${u.user.name}'s toast to show`);
          }),
        );
        for (const u of [a, b]) {
          await until(async () => (await phaseOf(u)) === 'idle', `${u.user.name}'s call to clear`);
          await until(() => !u.windows.visible('call-toast'), `${u.user.name}'s toast to hide`);
          assert.equal(u.windows.visible('call-video'), false);
        }

        await until(() => calls.reports.length >= 2, 'the two call reports');
        // A second report of a side would follow within moments; give it the chance to show.
        await new Promise((r) => setTimeout(r, 1500));
        const byUser = calls.reports.map((r) => r.userId).sort();
        assert.deepEqual(byUser, [ADA.id, CAN.id].sort());
      } catch (e) {
        if (!/Ada:\n/.test(e.message)) e.message += `\nAda:\n${failures(a)}\nCan:\n${failures(b)}`;
        throw e;
      }
    });
  },
);
