// Update checks of the main window: the server's version policy and the updater's release,
// combined into one decision every 30 minutes while a user is signed in.
import { api } from '../net/api';
import { runOncePerDay } from '../app/daily';
import { IS_MAC } from '../app/platform';

export const UPDATE_CHECK_INTERVAL_MS = 1_800_000;

export interface VersionPolicy {
  forceUpdate?: unknown;
  latestVersion?: unknown;
}

export interface FoundRelease {
  version: string;
}

export interface UpdateDecision {
  forceWall: boolean;
  markReady: boolean;
  startForced: boolean;
  offerToast: boolean;
  newOfferedVersion: string | null;
  markStaged: boolean;
  stage: boolean;
}

const NEUTRAL: UpdateDecision = {
  forceWall: false,
  markReady: false,
  startForced: false,
  offerToast: false,
  newOfferedVersion: null,
  markStaged: false,
  stage: false,
};

export function decideUpdate(
  policy: VersionPolicy | null | undefined,
  found: FoundRelease | null | undefined,
  isMac: boolean,
  inCall: boolean,
  stagedVersion: string | null | undefined,
  lastOfferedVersion: string | null | undefined,
): UpdateDecision {
  const forced = policy?.forceUpdate === true;
  if (!found) return { ...NEUTRAL, forceWall: forced };
  if (forced) return { ...NEUTRAL, forceWall: true, markReady: true, startForced: true };
  const staged = stagedVersion === found.version;
  const fresh = lastOfferedVersion !== found.version;
  return {
    forceWall: false,
    markReady: true,
    startForced: false,
    offerToast: fresh,
    newOfferedVersion: fresh ? found.version : null,
    markStaged: staged,
    stage: !staged && isMac && !inCall,
  };
}

/** The store fields this module writes. */
export interface UpdateFields {
  update: 'optional' | 'forced' | null;
  updateInfo: { latestVersion: string } | null;
  updateReady: boolean;
  updateStaged: boolean;
}

/** What the module reads of the store: sign-in, the call phase and the install action. */
export interface UpdateStoreView {
  authed: boolean;
  call: { phase: string };
  startUpdate(): unknown;
}

export type UpdateSetter = (patch: Partial<UpdateFields>) => void;
export type UpdateGetter = () => UpdateStoreView;

type UpdaterChunk = Pick<
  typeof import('../app/updater'),
  'checkForUpdate' | 'stagedUpdateVersion' | 'stagePendingUpdate'
>;

/** What a check depends on; tests replace parts of it. */
export interface UpdateCheckEnv {
  loadChunk(): Promise<UpdaterChunk>;
  versionCheck(host: string): Promise<VersionPolicy>;
  stampDeviceVersion(): Promise<void>;
  isMac: boolean;
}

export const defaultUpdateEnv: UpdateCheckEnv = {
  loadChunk: () => import('../app/updater'),
  versionCheck: (host) => api.versionCheck(host),
  stampDeviceVersion: () => api.stampDeviceVersion(),
  isMac: IS_MAC,
};

let timer: ReturnType<typeof setInterval> | null = null;
let checking = false;
let lastOfferedVersion: string | null = null;

export async function runUpdateCheck(
  host: string,
  set: UpdateSetter,
  get: UpdateGetter,
  env: UpdateCheckEnv = defaultUpdateEnv,
): Promise<void> {
  if (!get().authed || checking) return;
  checking = true;
  try {
    const chunkLoad = env.loadChunk();
    // A chunk that fails to load leaves the policy to decide alone.
    const [policy, found, chunk] = await Promise.all([
      env.versionCheck(host).catch(() => null),
      chunkLoad.then((c) => c.checkForUpdate()).catch(() => null),
      chunkLoad.catch(() => null),
    ]);
    const decision = decideUpdate(
      policy,
      found,
      env.isMac,
      get().call.phase !== 'idle',
      chunk?.stagedUpdateVersion() ?? null,
      lastOfferedVersion,
    );
    if (decision.forceWall && policy) {
      const latest = typeof policy.latestVersion === 'string' ? policy.latestVersion : '';
      set({ update: 'forced', updateInfo: { latestVersion: latest } });
    }
    if (decision.markReady && found) set({ updateReady: true, updateInfo: { latestVersion: found.version } });
    if (decision.startForced) {
      // The store's action reports its own failure (banner and toast).
      Promise.resolve()
        .then(() => get().startUpdate())
        .catch(() => {});
      return;
    }
    if (decision.offerToast && decision.newOfferedVersion !== null) {
      lastOfferedVersion = decision.newOfferedVersion;
      set({ update: 'optional' });
    }
    if (decision.markStaged) set({ updateStaged: true });
    else if (decision.stage && chunk && (await chunk.stagePendingUpdate())) set({ updateStaged: true });
  } finally {
    checking = false;
  }
}

/** (Re)starts the schedule: one check now, then one every 30 minutes with the daily stamp. */
export function startUpdateChecks(
  host: string,
  set: UpdateSetter,
  get: UpdateGetter,
  env: UpdateCheckEnv = defaultUpdateEnv,
): void {
  stopUpdateChecks();
  void runUpdateCheck(host, set, get, env);
  timer = setInterval(() => {
    if (get().authed) void runOncePerDay(() => env.stampDeviceVersion());
    void runUpdateCheck(host, set, get, env);
  }, UPDATE_CHECK_INTERVAL_MS);
}

export function stopUpdateChecks(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

/** Page state back to a fresh page; for tests. */
export function resetUpdateChecks(): void {
  stopUpdateChecks();
  checking = false;
  lastOfferedVersion = null;
}
