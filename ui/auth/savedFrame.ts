// The sign-in window's settled first frame, kept in the page's storage and drawn again by the next
// start before any of the page's own scripts have run: the form shows at once, and React's first
// commit replaces it with the same markup. What the user typed or pressed in the drawn frame
// meanwhile is handed over to the live form. The build inlines this whole module into index.html
// (see vite.config.ts), so it imports nothing.

export const SAVED_FRAME_STORE = 'velmora.loginFrame';

interface SavedFrame {
  key: string;
  html: string;
  // Attributes of <html> the theme and language set: its colour variables, mode and language.
  root: Record<string, string | null>;
  // Which text field had the focus, counted over the frame's inputs; -1 for none.
  focus: number;
}

// Shared between the page's inline script and its modules through the window.
interface DrawnFrame {
  inputs: HTMLInputElement[];
  // The last click or Enter on the drawn frame: the child indexes from #root down to its target.
  action: { path: number[]; enter: boolean } | null;
}

declare global {
  interface Window {
    __velmoraDrawnFrame?: DrawnFrame;
    __velmoraEntry?: string;
  }
}

// The stored settings the sign-in window draws from: its theme mode and language. Missing ones
// are the settings' defaults, as before the first start has written them.
function drawnSettings(raw: string | null): unknown[] {
  try {
    const s = (raw ? JSON.parse(raw) : {}) as Record<string, unknown> | null;
    return [s?.themeMode ?? 'system', s?.language ?? 'system'];
  } catch {
    return [raw];
  }
}

/**
 * What the frame was drawn from: the page's build, the settings it shows in, the last workspace,
 * the system's languages and colour mode. A frame is drawn again only for the same inputs.
 */
export function frameKey(w: Window, entry = pageEntry(w)): string {
  const nav = w.navigator;
  const dark = typeof w.matchMedia === 'function' && w.matchMedia('(prefers-color-scheme: dark)').matches;
  return JSON.stringify([
    entry,
    drawnSettings(w.localStorage.getItem('velmora.settings')),
    w.localStorage.getItem('velmora.lastWorkspace'),
    (nav.languages ?? []).join(','),
    nav.language,
    dark,
  ]);
}

const ROOT_ATTRIBUTES = ['style', 'data-theme', 'lang'];

/** The page's entry script: named by the built page to its inline script, else the page's tag. */
export function pageEntry(w: Window): string {
  return (
    w.__velmoraEntry ?? w.document.querySelector('script[type="module"][src]')?.getAttribute('src') ?? ''
  );
}

function pathFrom(root: Element, node: Element): number[] {
  const path: number[] = [];
  for (let el: Element | null = node; el && el !== root; el = el.parentElement) {
    if (!el.parentElement) return [];
    path.unshift([...el.parentElement.children].indexOf(el));
  }
  return path;
}

/** Draws the kept frame into #root if this is the sign-in window and its inputs are the same. */
export function showSavedFrame(w: Window): boolean {
  try {
    if (w.__VELMORA__?.label !== 'login') return false;
    const root = w.document.getElementById('root');
    const raw = w.localStorage.getItem(SAVED_FRAME_STORE);
    if (!root || root.firstChild || !raw) return false;
    const saved = JSON.parse(raw) as SavedFrame;
    if (!saved || saved.key !== frameKey(w) || typeof saved.html !== 'string') return false;
    const html = w.document.documentElement;
    for (const name of ROOT_ATTRIBUTES) {
      const value = saved.root?.[name];
      if (typeof value === 'string') html.setAttribute(name, value);
    }
    root.innerHTML = saved.html;
    const drawn: DrawnFrame = { inputs: [...root.querySelectorAll('input')], action: null };
    w.__velmoraDrawnFrame = drawn;
    const note = (e: Event) => {
      if (w.__velmoraDrawnFrame !== drawn || !(e.target instanceof Element) || !root.contains(e.target))
        return;
      const enter = e.type === 'keydown';
      if (enter && (e as KeyboardEvent).key !== 'Enter') return;
      drawn.action = { path: pathFrom(root, e.target), enter };
    };
    root.addEventListener('click', note, true);
    root.addEventListener('keydown', note, true);
    drawn.inputs[saved.focus]?.focus();
    return true;
  } catch {
    // A kept frame that cannot be read is only a missed head start.
    return false;
  }
}

/**
 * The built page's start: the kept frame if there is one, then the entry script (already fetched
 * by the page's modulepreload). After a drawn frame the entry waits for that frame to be painted,
 * as its first run holds the page's thread for a while.
 */
export function startPage(w: Window, entry: string): void {
  w.__velmoraEntry = entry;
  const drawn = showSavedFrame(w);
  const load = () => {
    const script = w.document.createElement('script');
    script.type = 'module';
    script.crossOrigin = '';
    script.src = entry;
    w.document.head.appendChild(script);
  };
  if (drawn && typeof w.requestAnimationFrame === 'function')
    w.requestAnimationFrame(() => w.setTimeout(load, 0));
  else load();
}

/**
 * Once React has replaced the drawn frame: the text typed into its fields goes into the live ones
 * (as input the form sees), then its last click or Enter is made again on the live element.
 */
export function takeOverSavedFrame(w: Window): void {
  const drawn = w.__velmoraDrawnFrame;
  const root = w.document.getElementById('root');
  if (!drawn || !root) return;
  delete w.__velmoraDrawnFrame;
  const live = [...root.querySelectorAll('input')];
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  drawn.inputs.forEach((old, i) => {
    const now = live[i];
    if (!old.value || !now || !setValue || now.value === old.value) return;
    setValue.call(now, old.value);
    now.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const action = drawn.action;
  if (!action) return;
  // After the form has taken the text in.
  w.setTimeout(() => {
    let target: Element | undefined = root;
    for (const i of action.path) target = target?.children[i];
    if (!target || target === root) return;
    if (action.enter) target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    else (target as HTMLElement).click();
  }, 0);
}

/**
 * Keeps what #root shows now as the frame for the next start, when it is the untouched first
 * step: nothing typed anywhere, so no text of the user's is ever stored.
 */
export function keepFrame(w: Window, firstStep: string): boolean {
  try {
    const root = w.document.getElementById('root');
    if (!root || !root.querySelector(firstStep)) return false;
    const inputs = [...root.querySelectorAll('input')];
    if (inputs.some((i) => i.value !== '')) return false;
    const html = w.document.documentElement;
    const attrs: Record<string, string | null> = {};
    for (const name of ROOT_ATTRIBUTES) attrs[name] = html.getAttribute(name);
    const frame: SavedFrame = {
      key: frameKey(w),
      html: root.innerHTML,
      root: attrs,
      focus: inputs.indexOf(w.document.activeElement as HTMLInputElement),
    };
    w.localStorage.setItem(SAVED_FRAME_STORE, JSON.stringify(frame));
    return true;
  } catch {
    return false;
  }
}
