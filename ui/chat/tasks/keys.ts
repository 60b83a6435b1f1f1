// The my-tasks tab's window-wide keys and the places where they must not act.
export type TaskKeyAction = 'next' | 'prev' | 'toggle' | 'open' | 'note';

const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file']);

function isTextField(el: Element): boolean {
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag === 'input') return !NON_TEXT_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  return !!el.closest('[contenteditable=""],[contenteditable="true"]');
}

function isPressable(el: Element): boolean {
  return !!el.closest('button,[role="button"],[role="checkbox"],[role="menuitem"],input[type="checkbox"]');
}

export function taskKeyAction(
  e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'target'>,
  blocked: boolean,
): TaskKeyAction | null {
  if (blocked || e.metaKey || e.ctrlKey || e.altKey) return null;
  const el = e.target instanceof Element ? e.target : null;
  if (el && isTextField(el)) return null;
  if ((e.key === ' ' || e.key === 'Enter') && el && isPressable(el)) return null;
  switch (e.key) {
    case 'j':
    case 'ArrowDown':
      return 'next';
    case 'k':
    case 'ArrowUp':
      return 'prev';
    case ' ':
      return 'toggle';
    case 'Enter':
      return 'open';
    case 'n':
    case 'N':
      return 'note';
    default:
      return null;
  }
}
