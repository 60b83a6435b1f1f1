// The store's module state: kept beside its reactive fields for the life of the page and never
// drawn directly. `resetModuleState` is the sign-out's reset of the entries it clears.
export interface RetryRunner {
  kick(): void;
  cancel(): void;
}

export const moduleState = {
  bootstrapStarted: false,
  // Advances with every wipe: an answer asked for before it belongs to the previous user.
  sessionEpoch: 0,
  myDeviceId: '',
  clientBuild: '',
  pendingAcks: new Map<string, string>(),
  olderLoadsInFlight: new Set<string>(),
  bufferedReceipts: new Map<string, unknown[]>(),
  lastDirectoryRefreshAt: 0,
  hydratingConvs: new Set<string>(),
  deliveredUpTo: new Map<string, number>(),
  deferredRemovals: new Set<string>(),
  removedSyncRunning: false,
  conversationRefresher: null as RetryRunner | null,
  unreadBatchConvs: new Set<string>(),
  unreadBatchTimer: null as ReturnType<typeof setTimeout> | null,
  notifSeeded: false,
};

export function resetModuleState(): void {
  moduleState.bootstrapStarted = false;
  moduleState.pendingAcks = new Map();
  moduleState.bufferedReceipts = new Map();
  moduleState.olderLoadsInFlight = new Set();
  moduleState.deferredRemovals = new Set();
  moduleState.hydratingConvs = new Set();
  moduleState.deliveredUpTo = new Map();
  moduleState.removedSyncRunning = false;
  moduleState.conversationRefresher?.cancel();
  moduleState.notifSeeded = false;
  moduleState.unreadBatchConvs = new Set();
  if (moduleState.unreadBatchTimer) clearTimeout(moduleState.unreadBatchTimer);
  moduleState.unreadBatchTimer = null;
}
