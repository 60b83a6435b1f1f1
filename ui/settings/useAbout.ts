// The about page's state: the update check and install, and the legal documents. It lives in the
// window (hiding keeps it) and is dropped on every sign-in or sign-out.
import { useCallback, useRef, useState } from 'react';
import { translate } from '../resources/i18n';
import { CLIENT_VERSION } from '../net/api';
import type { LegalDoc } from '../auth/legal';
import { loadLegalDocs } from '../auth/consent';
import { isNewerVersion } from './versions';
import { loadUpdater, profileView, versionCheck } from './services';

export type LegalDocItem = LegalDoc;

export interface UpdateView {
  status: string | null;
  pending: { version: string } | null;
  installing: boolean;
  progress: number | null;
}

const IDLE_UPDATE: UpdateView = { status: null, pending: null, installing: false, progress: null };

export function useAbout() {
  const [update, setUpdate] = useState<UpdateView>(IDLE_UPDATE);
  const [docs, setDocs] = useState<LegalDocItem[] | null>(null);
  const [docsError, setDocsError] = useState(false);
  const installing = useRef(false);
  const generation = useRef(0);
  const docsLoading = useRef(false);

  const check = useCallback(async () => {
    const profile = profileView();
    if (!profile.hasTenant) return;
    const gen = generation.current;
    setUpdate((u) => ({ ...u, status: translate('settings:about.checking'), pending: null }));
    let next: Partial<UpdateView>;
    try {
      const updaterChunk = await loadUpdater();
      const [server, found] = await Promise.all([
        versionCheck(profile.host),
        updaterChunk.checkForUpdate().catch(() => null),
      ]);
      if (found && isNewerVersion(found.version, CLIENT_VERSION)) {
        next = { pending: { version: found.version }, status: null };
      } else {
        const latest = typeof server?.latestVersion === 'string' ? server.latestVersion : '';
        next = {
          status: isNewerVersion(latest, CLIENT_VERSION)
            ? translate('settings:about.newVersion', { surum: latest })
            : translate('settings:about.upToDate'),
        };
      }
    } catch {
      // The server could not be asked: that is a failed check, whatever the updater found.
      next = { status: translate('settings:about.checkFailed'), pending: null };
    }
    if (gen === generation.current) setUpdate((u) => ({ ...u, ...next }));
  }, []);

  const install = useCallback(async () => {
    if (installing.current) return;
    installing.current = true;
    const gen = generation.current;
    setUpdate((u) => ({ ...u, installing: true, progress: 0 }));
    try {
      const updaterChunk = await loadUpdater();
      await updaterChunk.runPendingUpdate((p) => {
        if (gen === generation.current) setUpdate((u) => ({ ...u, progress: p ?? null }));
      });
    } catch {
      if (gen === generation.current) {
        setUpdate({
          status: translate('settings:about.installFailed'),
          pending: null,
          installing: false,
          progress: null,
        });
      }
    } finally {
      installing.current = false;
    }
  }, []);

  const loadDocs = useCallback(() => {
    const profile = profileView();
    if (!profile.hasTenant || docsLoading.current) return;
    docsLoading.current = true;
    const gen = generation.current;
    setDocsError(false);
    loadLegalDocs(profile.host)
      .then(
        (list) => {
          if (gen === generation.current) setDocs(list);
        },
        () => {
          if (gen === generation.current) setDocsError(true);
        },
      )
      .finally(() => {
        if (gen === generation.current) docsLoading.current = false;
      });
  }, []);

  /** Another account: nothing of the previous one's documents or update stays. */
  const reset = useCallback(() => {
    generation.current += 1;
    docsLoading.current = false;
    setDocs(null);
    setDocsError(false);
    if (!installing.current) setUpdate(IDLE_UPDATE);
  }, []);

  return { update, docs, docsError, check, install, loadDocs, reset };
}
