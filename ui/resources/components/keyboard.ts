// Keyboard helpers shared by the kit: Escape handling and button behaviour for non-button elements.
import { useEffect, useRef, type KeyboardEvent } from 'react';

// Escape is caught at the window on its way down and stopped there, so nothing in the page sees it;
// other window listeners still run in the order they were added.
export function useEscape(handler: (() => void) | null | undefined, enabled = true): void {
  const ref = useRef(handler);
  ref.current = handler;
  const active = enabled && !!handler;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      ref.current?.();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active]);
}

export interface ButtonProps {
  role: 'button';
  tabIndex: 0;
  'aria-label'?: string;
  onKeyDown: (e: KeyboardEvent<Element>) => void;
}

export function buttonProps(activate: () => void, label?: string): ButtonProps {
  const props: ButtonProps = {
    role: 'button',
    tabIndex: 0,
    onKeyDown: (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        activate();
      }
    },
  };
  if (label !== undefined) props['aria-label'] = label;
  return props;
}
