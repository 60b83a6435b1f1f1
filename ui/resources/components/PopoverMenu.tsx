// A menu opened at a point, moved or flipped so that it stays inside the window.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { FONT_STACK, type ThemeTokens } from '../theme/palette';

const EDGE = 8;

export interface Point {
  x: number;
  y: number;
}

export function placePopover(
  pos: Point,
  menu: { width: number; height: number },
  win: { width: number; height: number },
): Point {
  let x = pos.x;
  if (x + menu.width > win.width - EDGE) x = Math.max(EDGE, win.width - menu.width - EDGE);
  let y = pos.y;
  if (y + menu.height > win.height - EDGE) y = Math.max(EDGE, pos.y - menu.height);
  return { x, y };
}

export interface PopoverMenuProps {
  t: ThemeTokens;
  pos: Point;
  onClose: () => void;
  minWidth?: number;
  closeOnScroll?: boolean;
  children?: ReactNode;
}

export function PopoverMenu({
  t,
  pos,
  onClose,
  minWidth = 150,
  closeOnScroll = true,
  children,
}: PopoverMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [placed, setPlaced] = useState<Point | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlaced(
      placePopover(
        pos,
        { width: r.width, height: r.height },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [pos.x, pos.y]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      closeRef.current();
    };
    const onScroll = () => closeRef.current();
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    if (closeOnScroll) document.addEventListener('scroll', onScroll, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
      if (closeOnScroll) document.removeEventListener('scroll', onScroll, true);
    };
  }, [closeOnScroll]);

  const at = placed ?? pos;
  return (
    <div
      ref={ref}
      role="menu"
      style={{
        position: 'fixed',
        left: at.x,
        top: at.y,
        visibility: placed ? 'visible' : 'hidden',
        background: t.toolBg,
        border: `0.5px solid ${t.border}`,
        borderRadius: 10,
        boxShadow: '0 10px 30px rgba(7,42,51,0.2)',
        padding: 4,
        zIndex: 60,
        minWidth,
        fontFamily: FONT_STACK,
      }}
    >
      {children}
    </div>
  );
}
