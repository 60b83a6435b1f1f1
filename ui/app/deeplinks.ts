// Links in the velmora scheme: the grammar, the links that started the application, the
// subscription, and what each kind of link opens.
import { deepLink, getWindow, listen } from '../shell';
import { emitEvent } from '../shell/events';

export const DEEP_LINK_PREFIX = 'velmora://';

export type DeepLink =
  | { kind: 'invite'; slug: string; token: string }
  | { kind: 'chat'; convId: string; seq?: number }
  | { kind: 'calls' }
  | { kind: 'task'; convId: string; taskId: string };

export function parseDeepLink(url: unknown): DeepLink | undefined {
  if (typeof url !== 'string' || !url.startsWith(DEEP_LINK_PREFIX)) return undefined;
  const rest = url.slice(DEEP_LINK_PREFIX.length);
  const cut = rest.search(/[?#]/);
  const path = cut < 0 ? rest : rest.slice(0, cut);
  const segments: string[] = [];
  // Split before decoding, so an escaped slash stays inside its segment.
  for (const raw of path.split('/')) {
    if (raw === '') continue;
    try {
      segments.push(decodeURIComponent(raw));
    } catch {
      return undefined;
    }
  }
  const [kind, a, b] = segments;
  switch (kind) {
    case 'invite':
      return a !== undefined && b !== undefined ? { kind: 'invite', slug: a, token: b } : undefined;
    case 'chat': {
      if (a === undefined) return undefined;
      const seq = b === undefined ? NaN : Number(b);
      return Number.isInteger(seq) && seq > 0
        ? { kind: 'chat', convId: a, seq }
        : { kind: 'chat', convId: a };
    }
    case 'calls':
      return { kind: 'calls' };
    case 'task':
      return a !== undefined && b !== undefined ? { kind: 'task', convId: a, taskId: b } : undefined;
    default:
      return undefined;
  }
}

export function chatLink(convId: string): string {
  return `${DEEP_LINK_PREFIX}chat/${convId}`;
}

export function readInitialDeepLinks(): Promise<string[] | null> {
  return deepLink.getCurrent();
}

/** Hands over the links that opened the application, then every arriving one. */
export async function listenDeepLinks(handler: (link: DeepLink) => void): Promise<() => void> {
  try {
    const current = await readInitialDeepLinks();
    for (const url of Array.isArray(current) ? current : []) {
      const link = parseDeepLink(url);
      if (link) handler(link);
    }
  } catch {
    // No initial links this time; listening starts regardless.
  }
  const unlisten = await listen<unknown>('deep-link', (ev) => {
    const link = parseDeepLink(ev.payload);
    if (link) handler(link);
  });
  return () => {
    unlisten().catch(() => {});
  };
}

/** The store actions a link can run; the main store supplies them. */
export interface DeepLinkActions {
  openChatAtSeq(convId: string, seq: number): unknown;
  selectChat(convId: string): unknown;
  setTab(tab: 'calls'): unknown;
  openTasksPanel(convId: string, taskId: string): unknown;
  /** Shows and focuses a window. */
  showWindow?(label: 'main' | 'login'): unknown;
  emitEvent?(name: string, payload: unknown): void;
}

async function showAndFocus(label: string): Promise<void> {
  const w = getWindow(label);
  try {
    await w.show();
    await w.setFocus();
  } catch {
    // The window stays where it is; the link still routes.
  }
}

export function routeDeepLink(link: DeepLink, actions: DeepLinkActions): void {
  const show = (label: 'main' | 'login') => {
    if (actions.showWindow) actions.showWindow(label);
    else void showAndFocus(label);
  };
  switch (link.kind) {
    case 'chat':
      show('main');
      if (link.seq !== undefined) actions.openChatAtSeq(link.convId, link.seq);
      else actions.selectChat(link.convId);
      return;
    case 'calls':
      show('main');
      actions.setTab('calls');
      return;
    case 'task':
      show('main');
      actions.openTasksPanel(link.convId, link.taskId);
      return;
    case 'invite':
      show('login');
      (actions.emitEvent ?? emitEvent)('deep-link:invite', { slug: link.slug, token: link.token });
      return;
  }
}

let configured: DeepLinkActions | null = null;

/** The main store registers its actions here; the frame routes through them. */
export function setDeepLinkActions(actions: DeepLinkActions | null): void {
  configured = actions;
}

/** The frame's subscription: routes every valid link through the registered actions. */
export function mountDeepLinks(): Promise<() => void> {
  return listenDeepLinks((link) => {
    if (configured) routeDeepLink(link, configured);
  });
}
