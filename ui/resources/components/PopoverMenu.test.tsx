import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LIGHT_THEME } from '../theme/palette';
import { PopoverMenu, placePopover } from './PopoverMenu';

const WIN = { width: 800, height: 600 };
const MENU = { width: 200, height: 150 };

beforeEach(() => {
  Object.defineProperty(window, 'innerWidth', { value: WIN.width, configurable: true });
  Object.defineProperty(window, 'innerHeight', { value: WIN.height, configurable: true });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const menu = this.getAttribute('role') === 'menu';
    return {
      x: 0,
      y: 0,
      top: 0,
      left: 0,
      right: 0,
      bottom: 0,
      width: menu ? MENU.width : 0,
      height: menu ? MENU.height : 0,
      toJSON: () => ({}),
    } as DOMRect;
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('placePopover', () => {
  it.each([
    ['fits: stays at the point', { x: 100, y: 100 }, { x: 100, y: 100 }],
    ['20 px from the right edge: shifts left to 8 px inside', { x: 780, y: 100 }, { x: 592, y: 100 }],
    ['near the bottom: opens upwards', { x: 100, y: 500 }, { x: 100, y: 350 }],
    ['exactly touching the 8 px margin still fits', { x: 592, y: 442 }, { x: 592, y: 442 }],
    ['corner: both', { x: 790, y: 590 }, { x: 592, y: 440 }],
  ])('%s', (_n, pos, want) => {
    expect(placePopover(pos, MENU, WIN)).toEqual(want);
  });

  it('never starts less than 8 px from the left or top edge', () => {
    expect(placePopover({ x: 50, y: 100 }, { width: 900, height: 700 }, WIN)).toEqual({ x: 8, y: 8 });
  });
});

describe('PopoverMenu', () => {
  const open = (onClose = vi.fn(), pos = { x: 780, y: 500 }, closeOnScroll?: boolean) => {
    const r = render(
      <div>
        <button>outside</button>
        <PopoverMenu t={LIGHT_THEME} pos={pos} onClose={onClose} closeOnScroll={closeOnScroll}>
          <button>item</button>
        </PopoverMenu>
      </div>,
    );
    return { ...r, onClose, menu: screen.getByRole('menu') };
  };

  it('is shown at the measured place and moves with its point', () => {
    const { menu, rerender, onClose } = open();
    expect(menu.style.visibility).toBe('visible');
    expect([menu.style.left, menu.style.top]).toEqual(['592px', '350px']);
    rerender(
      <PopoverMenu t={LIGHT_THEME} pos={{ x: 10, y: 20 }} onClose={onClose}>
        <button>item</button>
      </PopoverMenu>,
    );
    expect([screen.getByRole('menu').style.left, screen.getByRole('menu').style.top]).toEqual([
      '10px',
      '20px',
    ]);
  });

  it('closes on a press outside, not inside', () => {
    const { onClose } = open();
    fireEvent.mouseDown(screen.getByText('item'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on Escape without letting it reach the page', () => {
    const pageKey = vi.fn();
    document.addEventListener('keydown', pageKey);
    const { onClose } = open();
    fireEvent.keyDown(screen.getByText('item'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(pageKey).not.toHaveBeenCalled();
    document.removeEventListener('keydown', pageKey);
  });

  it.each([
    [undefined, 1],
    [false, 0],
  ])('with closeOnScroll %s a scroll closes it %s time(s)', (closeOnScroll, calls) => {
    const { onClose } = open(vi.fn(), { x: 10, y: 10 }, closeOnScroll);
    act(() => void screen.getByText('outside').dispatchEvent(new Event('scroll')));
    expect(onClose).toHaveBeenCalledTimes(calls);
  });

  it('removes its listeners when closed', () => {
    const { onClose, unmount } = open();
    unmount();
    fireEvent.mouseDown(document.body);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });
});
