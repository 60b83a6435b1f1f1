// What the browser tests of a signed-in main page share: the workspace server, the dev server and
// Debian Chromium for the whole file, the store reached from the test, and waiting on a condition.
import { after, before } from 'node:test';

import { launchBrowser, serveDev } from './harness.mjs';
import { dropConnections } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';

/**
 * Starts the three before the file's tests and closes them after; each file keeps its own ports.
 * The returned object gives the host name and, once started, `server`, `dev` and `browser`.
 * `prepare` runs on it once the three are up and `teardown` before they close: the runner does not
 * wait for one top-level hook before the next, so set-up that needs them belongs here.
 */
export function useGround({ port, controlPort, browser: browserOptions, prepare, teardown }) {
  const ground = { host: `acme.velmora.test:${port}`, server: null, dev: null, browser: null };
  before(async () => {
    ground.server = await startWorkspaceServer({ port, h1Port: port + 1, controlPort });
    ground.dev = await serveDev();
    ground.browser = await launchBrowser(browserOptions);
    await prepare?.(ground);
  });
  after(async () => {
    await teardown?.(ground);
    await ground.browser?.close();
    await ground.dev?.close();
    const closing = ground.server?.close();
    dropConnections();
    await closing;
  });
  return ground;
}

/** Runs `fn` (a function body over the store `s` and the argument `a`) inside the page. */
export const store = (page, fn, arg) =>
  page.evaluate(
    async ([body, a]) => {
      const m = await import('/ui/store/index.ts');
      return new Function('s', 'a', body)(m.appStore, a);
    },
    [fn, arg],
  );

export async function until(check, what, timeoutMs = 15000, pollMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, pollMs));
  }
}
