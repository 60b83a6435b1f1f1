// Which row shows its tool bar: the row under the pointer, frozen after a right-click, hidden
// while text is being selected. Marks are set on the DOM so no row is drawn again for a hover.
import { useEffect, type RefObject } from 'react';

export function useHoverTools(listRef: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    let marked: HTMLElement | null = null;
    let frozen = false;
    const mark = (row: HTMLElement | null) => {
      if (row === marked) return;
      marked?.removeAttribute('data-marked');
      marked = row;
      marked?.setAttribute('data-marked', '');
    };
    const onMove = (e: PointerEvent) => {
      if (frozen) return;
      const row = (e.target as HTMLElement | null)?.closest?.('.msgRow') as HTMLElement | null;
      mark(row && list.contains(row) ? row : null);
    };
    const onLeave = () => mark(null);
    const onScroll = () => {
      mark(null);
      frozen = false;
    };
    const onContext = (e: MouseEvent) => {
      if (!(e.target as HTMLElement | null)?.closest?.('.msgRow')) return;
      mark(null);
      frozen = true;
    };
    const unfreeze = () => {
      frozen = false;
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') frozen = false;
    };
    const onDown = (e: MouseEvent) => {
      if (e.button === 0 && (e.target as HTMLElement | null)?.closest?.('.msgText'))
        list.classList.add('selecting');
    };
    const onUp = () => list.classList.remove('selecting');
    list.addEventListener('pointermove', onMove, true);
    list.addEventListener('pointerleave', onLeave);
    list.addEventListener('contextmenu', onContext, true);
    list.addEventListener('mousedown', onDown);
    document.addEventListener('scroll', onScroll, true);
    document.addEventListener('mousedown', unfreeze, true);
    document.addEventListener('mouseup', onUp, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      list.removeEventListener('pointermove', onMove, true);
      list.removeEventListener('pointerleave', onLeave);
      list.removeEventListener('contextmenu', onContext, true);
      list.removeEventListener('mousedown', onDown);
      document.removeEventListener('scroll', onScroll, true);
      document.removeEventListener('mousedown', unfreeze, true);
      document.removeEventListener('mouseup', onUp, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [listRef]);
}
