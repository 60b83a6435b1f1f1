// The updater chunk, loaded on demand by the main window and by the settings window's About
// page (each page has its own copy with its own pending release and staged version).
import { processControl, updater, type UpdateDownloadEvent, type UpdateMetadata } from '../shell';

export const NOTHING_TO_INSTALL = 'no update to install';

let pending: UpdateMetadata | null = null;
let stagedVersion: string | null = null;
let staging: Promise<boolean> | null = null;
let installing: Promise<void> | null = null;

/** Asks the shell for a newer release and keeps it for installing; never rejects. */
export async function checkForUpdate(): Promise<{ version: string } | null> {
  try {
    const found = await updater.check();
    if (found && typeof found.version === 'string' && typeof found.rid === 'number') {
      pending = found;
      return { version: found.version };
    }
  } catch {
    // A failed check counts as no release.
  }
  pending = null;
  return null;
}

export function stagedUpdateVersion(): string | null {
  return stagedVersion;
}

/** Installs the pending release in the background so accepting it is a mere restart. */
export function stagePendingUpdate(): Promise<boolean> {
  const release = pending;
  if (!release) return Promise.resolve(false);
  if (stagedVersion === release.version) return Promise.resolve(true);
  if (staging) return staging;
  const run = (async () => {
    try {
      await updater.downloadAndInstall(release.rid);
      stagedVersion = release.version;
      return true;
    } catch {
      return false;
    } finally {
      staging = null;
    }
  })();
  staging = run;
  return run;
}

export type ProgressReport = (progress: number | undefined) => void;

function progressReporter(report: ProgressReport): (ev: UpdateDownloadEvent) => void {
  let total = 0;
  let received = 0;
  return (ev) => {
    if (ev.event === 'Started') {
      const len = ev.data.contentLength;
      total = typeof len === 'number' && len > 0 ? len : 0;
      report(total > 0 ? 0 : undefined);
    } else if (ev.event === 'Progress') {
      received += ev.data.chunkLength;
      report(total > 0 ? Math.min(received / total, 1) : undefined);
    } else if (ev.event === 'Finished') {
      report(1);
    }
  };
}

async function installAndRestart(report: ProgressReport): Promise<void> {
  // A staging under way is the same download: wait for it instead of racing it over one file.
  if (staging) await staging;
  const release = pending;
  if (!release) throw new Error(NOTHING_TO_INSTALL);
  if (stagedVersion !== release.version) {
    await updater.downloadAndInstall(release.rid, progressReporter(report));
  } else {
    report(1);
  }
  await processControl.restart();
}

/** Installs the pending release with progress, then restarts; failures reach the caller. */
export function runPendingUpdate(report: ProgressReport): Promise<void> {
  // A second caller in this page joins the install already running.
  if (installing) return installing;
  const run = installAndRestart(report).finally(() => {
    installing = null;
  });
  installing = run;
  return run;
}

/** The chunk's state back to a fresh page; for tests. */
export function resetUpdaterChunk(): void {
  pending = null;
  stagedVersion = null;
  staging = null;
  installing = null;
}
