// The event plumbing the native objects share: an EventTarget whose events also reach the
// `on<type>` property, as the browser's own objects do.
import { reportFailure } from './channel';

type Handler = ((this: unknown, ev: Event) => unknown) | null;

export class NativeEventTarget extends EventTarget {
  private readonly handlers = new Map<string, Handler>();

  protected fire(ev: Event): void {
    const fn = this.handlers.get(ev.type);
    if (fn) {
      // A throwing handler is the page's bug; like the browser, the other listeners still run.
      try {
        fn.call(this, ev);
      } catch (e) {
        reportFailure(`the on${ev.type} handler`, e);
      }
    }
    this.dispatchEvent(ev);
  }

  /** The `on<type>` property's value; public only for the accessors defineHandlers adds. */
  handlerFor(type: string): Handler {
    return this.handlers.get(type) ?? null;
  }

  setHandler(type: string, fn: unknown): void {
    this.handlers.set(type, typeof fn === 'function' ? (fn as Handler) : null);
  }
}

/** Adds `on<type>` accessors for these event types to a class's prototype. */
export function defineHandlers(proto: NativeEventTarget, types: readonly string[]): void {
  for (const type of types) {
    Object.defineProperty(proto, `on${type}`, {
      configurable: true,
      get(this: NativeEventTarget) {
        return this.handlerFor(type);
      },
      set(this: NativeEventTarget, fn: unknown) {
        this.setHandler(type, fn);
      },
    });
  }
}
