// The page's own tooltips, used instead of the `title` attribute. The web view hands a title to a
// native tooltip that only follows pointer movement: it stays over a popover or viewer that opened
// under a still pointer, outlives a click, and keeps its old text when the title changes. These
// belong to the page: a tip goes when its target is left, pressed, covered, scrolled or removed,
// follows a text that changes while it shows, and stays away from a pressed target until the
// pointer has left it. Elements ask for one with `tipProps`; one controller per document serves
// them all.

export const TIP_ATTRIBUTE = 'data-tip';
export const SHOW_DELAY_MS = 500;
const GAP = 6;
const MARGIN = 6;
const TIP_ID = 'pageTip';

/** The attribute that gives an element a tooltip; nothing for an empty text. */
export function tipProps(text: string | null | undefined): { 'data-tip'?: string } {
  return text ? { [TIP_ATTRIBUTE]: text } : {};
}

/** Where a tip of size (w, h) goes for a target rectangle: under it, or above when it would not fit. */
export function placeTip(
  target: { left: number; top: number; width: number; height: number },
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { x: number; y: number } {
  const below = target.top + target.height + GAP;
  const y =
    below + tip.height > view.height - MARGIN ? Math.max(MARGIN, target.top - GAP - tip.height) : below;
  const centred = target.left + target.width / 2 - tip.width / 2;
  const x = Math.max(MARGIN, Math.min(centred, view.width - tip.width - MARGIN));
  return { x, y };
}

const tipOf = (el: Element | null) => el?.getAttribute(TIP_ATTRIBUTE) ?? '';

class TooltipController {
  private target: Element | null = null;
  private pressed: Element | null = null;
  private bubble: HTMLDivElement | null = null;
  private described = false;
  // Whether the latest input was a key: only then does a focus show a tip. A page that moves the
  // focus after a click (a panel focusing its first control) may still match :focus-visible.
  private keyboard = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private point: { x: number; y: number } | null = null;
  private readonly watcher: MutationObserver | null;
  private readonly off: (() => void)[] = [];

  constructor(private readonly doc: Document) {
    const win = doc.defaultView;
    this.watcher = win && 'MutationObserver' in win ? new win.MutationObserver(() => this.recheck()) : null;
    const on = <K extends keyof DocumentEventMap>(type: K, fn: (e: DocumentEventMap[K]) => void) => {
      doc.addEventListener(type, fn, true);
      this.off.push(() => doc.removeEventListener(type, fn, true));
    };
    on('pointerover', (e) => this.enter(e.target, e));
    on('pointermove', (e) => {
      this.point = { x: e.clientX, y: e.clientY };
      if (this.bubble && this.covered()) this.hide();
    });
    on('pointerout', (e) => this.leave(e.relatedTarget));
    on('pointerdown', () => {
      this.keyboard = false;
      this.press();
    });
    on('keydown', () => {
      this.keyboard = true;
      this.press();
    });
    on('wheel', () => this.hide());
    // Only a scroll that moves the target: a list scrolling elsewhere leaves its tip alone.
    on('scroll', (e) => {
      const moved = e.target;
      if (this.target && (moved === doc || (moved instanceof Node && moved.contains(this.target))))
        this.drop();
    });
    on('focusin', (e) => this.focus(e.target));
    on('focusout', () => {
      if (!this.point) this.drop();
    });
    on('visibilitychange', () => this.drop());
    if (win) {
      const blur = () => this.drop();
      win.addEventListener('blur', blur);
      this.off.push(() => win.removeEventListener('blur', blur));
    }
  }

  dispose(): void {
    this.drop();
    for (const f of this.off.splice(0)) f();
  }

  private enter(node: EventTarget | null, e: PointerEvent): void {
    this.point = { x: e.clientX, y: e.clientY };
    const el = node instanceof Element ? node.closest(`[${TIP_ATTRIBUTE}]`) : null;
    if (el === this.target) return;
    this.drop();
    if (!el || el === this.pressed) return;
    this.track(el);
  }

  private leave(to: EventTarget | null): void {
    const inside = (el: Element | null) => !!el && to instanceof Node && el.contains(to);
    if (!inside(this.pressed)) this.pressed = null;
    if (this.target && !inside(this.target)) this.drop();
  }

  private press(): void {
    if (this.target) this.pressed = this.target;
    this.drop();
  }

  private focus(node: EventTarget | null): void {
    // Only keyboard focus: a click focuses too, and a press has just hidden the tip.
    if (!(node instanceof Element) || !node.hasAttribute(TIP_ATTRIBUTE) || node === this.target) return;
    if (!this.keyboard || !node.matches(':focus-visible') || node === this.pressed) return;
    this.drop();
    this.point = null;
    this.track(node);
  }

  private track(el: Element): void {
    this.target = el;
    this.watcher?.observe(this.doc.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: [TIP_ATTRIBUTE],
    });
    this.timer = setTimeout(() => this.show(), SHOW_DELAY_MS);
  }

  // Something under the pointer that is not the target: a popover, a viewer, a dialog.
  private covered(): boolean {
    const target = this.target;
    if (!target || !this.point || typeof this.doc.elementFromPoint !== 'function') return false;
    const hit = this.doc.elementFromPoint(this.point.x, this.point.y);
    return !!hit && !target.contains(hit) && hit !== this.bubble;
  }

  private recheck(): void {
    const target = this.target;
    if (!target) return;
    if (!target.isConnected || !tipOf(target) || this.covered()) {
      this.drop();
      return;
    }
    if (this.bubble && this.bubble.textContent !== tipOf(target)) {
      this.bubble.textContent = tipOf(target);
      this.position();
    }
  }

  private show(): void {
    const target = this.target;
    if (!target || !target.isConnected || !tipOf(target) || this.covered()) {
      this.drop();
      return;
    }
    const tip = this.doc.createElement('div');
    tip.id = TIP_ID;
    tip.className = 'pageTip';
    tip.setAttribute('role', 'tooltip');
    tip.textContent = tipOf(target);
    this.doc.body.appendChild(tip);
    this.bubble = tip;
    this.position();
    if (!target.hasAttribute('aria-describedby') && target.getAttribute('aria-label') !== tipOf(target)) {
      target.setAttribute('aria-describedby', TIP_ID);
      this.described = true;
    }
  }

  private position(): void {
    const tip = this.bubble;
    const target = this.target;
    const win = this.doc.defaultView;
    if (!tip || !target || !win) return;
    const r = target.getBoundingClientRect();
    const at = placeTip(
      r,
      { width: tip.offsetWidth, height: tip.offsetHeight },
      {
        width: win.innerWidth,
        height: win.innerHeight,
      },
    );
    tip.style.left = `${Math.round(at.x)}px`;
    tip.style.top = `${Math.round(at.y)}px`;
  }

  private hide(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.bubble?.remove();
    this.bubble = null;
    if (this.described) this.target?.removeAttribute('aria-describedby');
    this.described = false;
  }

  // Hides and forgets the target: the next tip needs the pointer or the focus to arrive again.
  private drop(): void {
    this.hide();
    this.target = null;
    this.watcher?.disconnect();
  }
}

const installed = new Map<Document, { controller: TooltipController; users: number }>();

/** Serves the tips of a document while at least one caller holds it; answers the release. */
export function installTooltips(doc: Document = document): () => void {
  let entry = installed.get(doc);
  if (!entry) {
    entry = { controller: new TooltipController(doc), users: 0 };
    installed.set(doc, entry);
  }
  entry.users += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const e = installed.get(doc);
    if (!e) return;
    e.users -= 1;
    if (e.users === 0) {
      e.controller.dispose();
      installed.delete(doc);
    }
  };
}
