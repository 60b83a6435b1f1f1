// The legal texts of a workspace and the record of an acceptance: the REST calls and the cached
// profile; the main store keeps the status it returns.
import { api } from '../net/api';
import { workspaceHost } from '../net/hosts';
import { loadProfile, saveProfile } from '../net/session';
import { statusAfterAccept, toLegalDocs, toLegalStatus, type LegalDoc, type LegalStatus } from './legal';

export async function loadLegalDocs(host: string): Promise<LegalDoc[]> {
  return toLegalDocs(await api.kvkkTexts(host));
}

/** The host the legal texts of a signed-in user come from: the cached profile's, else the slug's. */
export function legalHost(tenantSlug: string | null | undefined): string {
  const host = loadProfile()?.host;
  if (host) return host;
  return tenantSlug ? workspaceHost(tenantSlug) : '';
}

/**
 * Records one acceptance on the server, then the new status in the cached profile; a failed
 * request changes nothing here. The caller keeps the returned status (the main store's `kvkk`).
 */
export async function acceptKvkk(
  current: LegalStatus | null,
  version: number,
  kind = 'aydinlatma',
  source?: string,
): Promise<LegalStatus> {
  await api.kvkkAccept(version, kind, source);
  const profile = loadProfile();
  const base = current ?? toLegalStatus(profile?.kvkk);
  const next = statusAfterAccept(base, version, kind);
  if (profile) saveProfile({ ...profile, kvkk: next });
  return next;
}
