// How a typed workspace becomes a host, the URLs of a workspace, and the owner key that names a
// signed-in user of a workspace.
import { BASE_DOMAIN } from '../generated/build-settings';
import { lowerTr } from '../resources/text';

export function workspaceHost(slug: string): string {
  return `${slug}.${BASE_DOMAIN}`;
}

export function hostOrigin(host: string): string {
  return `https://${host}`;
}

export function apiBase(host: string): string {
  return `https://${host}/api/v1`;
}

export function hostFromSlugOrHost(text: string): string {
  return text.includes('.') ? text : workspaceHost(text);
}

export function ownerKey(host: string, slug: string, userId: string): string {
  return `${host}|${slug}:${userId}`;
}

// Only ASCII letters and digits count: a dotless ı or an accented letter is refused.
const LABEL = '[a-z0-9](?:[a-z0-9-]*[a-z0-9])?';
const DOTTED = new RegExp(`^${LABEL}(?:\\.${LABEL})+(?::[0-9]{1,5})?$`);
const SINGLE = new RegExp(`^${LABEL}$`);

export interface WorkspaceInput {
  host: string;
  shortcut: boolean;
}

/** The host a typed workspace name or URL stands for, or null when it names none. */
export function normalizeWorkspaceInput(typed: string): WorkspaceInput | null {
  let text = lowerTr(typed.trim());
  if (!text) return null;
  text = text.replace(/^[a-z+]+:\/\//, '');
  const cut = text.search(/[/?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  if (!text) return null;
  if (text.includes('.')) return DOTTED.test(text) ? { host: text, shortcut: false } : null;
  return SINGLE.test(text) ? { host: workspaceHost(text), shortcut: true } : null;
}
