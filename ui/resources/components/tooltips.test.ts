import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTooltips, placeTip, SHOW_DELAY_MS } from './tooltips';

let release: () => void;
let button: HTMLButtonElement;
let icon: HTMLSpanElement;

const tip = () => document.querySelector('.pageTip')?.textContent ?? null;
const pointer = (type: string, target: Element, relatedTarget: Element | null = null) =>
  target.dispatchEvent(
    new PointerEvent(type, { bubbles: true, clientX: 10, clientY: 10, relatedTarget } as PointerEventInit),
  );
const enter = (el: Element) => pointer('pointerover', el);
const leave = (el: Element) => pointer('pointerout', el, document.body);
// The observer reports on a later turn; so does a fake clock.
const wait = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<button data-tip="Dinle" aria-label="Sesli mesajı dinle"><span></span></button>';
  button = document.querySelector('button')!;
  icon = button.querySelector('span')!;
  document.elementFromPoint = () => icon;
  release = installTooltips(document);
});

afterEach(() => {
  release();
  vi.useRealTimers();
});

describe('page tooltips', () => {
  it('show after the delay, describe the target and go when it is left', async () => {
    enter(icon);
    await wait(SHOW_DELAY_MS - 1);
    expect(tip()).toBeNull();
    await wait(1);
    expect(tip()).toBe('Dinle');
    expect(button.getAttribute('aria-describedby')).toBe('pageTip');
    leave(button);
    expect(tip()).toBeNull();
    expect(button.hasAttribute('aria-describedby')).toBe(false);
  });

  it('a press hides the tip until the pointer has left and come back', async () => {
    enter(icon);
    await wait(SHOW_DELAY_MS);
    pointer('pointerdown', icon);
    expect(tip()).toBeNull();
    enter(button);
    await wait(SHOW_DELAY_MS * 2);
    expect(tip()).toBeNull();
    leave(button);
    enter(icon);
    await wait(SHOW_DELAY_MS);
    expect(tip()).toBe('Dinle');
  });

  it('a focus shows a tip after a key, not when the page moves the focus after a click', async () => {
    const close = document.createElement('button');
    close.dataset.tip = 'Kapat';
    document.body.append(close);
    // A click opens a panel that focuses its first control.
    pointer('pointerdown', icon);
    close.focus();
    await wait(SHOW_DELAY_MS * 2);
    expect(tip()).toBeNull();
    close.blur();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    close.focus();
    await wait(SHOW_DELAY_MS);
    expect(tip()).toBe('Kapat');
  });

  it('follows a text that changes while it shows and goes when the text is dropped', async () => {
    enter(icon);
    await wait(SHOW_DELAY_MS);
    button.setAttribute('data-tip', 'Duraklat');
    await wait();
    expect(tip()).toBe('Duraklat');
    button.removeAttribute('data-tip');
    await wait();
    expect(tip()).toBeNull();
  });

  it.each([
    [
      'a viewer opens over the target',
      () => document.body.append(Object.assign(document.createElement('div'), { id: 'viewer' })),
    ],
    ['the target is removed', () => button.remove()],
  ])('goes when %s', async (_name, change) => {
    enter(icon);
    await wait(SHOW_DELAY_MS);
    expect(tip()).toBe('Dinle');
    document.elementFromPoint = () => document.getElementById('viewer') ?? document.body;
    change();
    await wait();
    expect(tip()).toBeNull();
  });

  it('a scroll elsewhere leaves the tip; a scroll that moves the target drops it', async () => {
    const list = document.createElement('div');
    document.body.append(list);
    enter(icon);
    await wait(SHOW_DELAY_MS);
    list.dispatchEvent(new Event('scroll'));
    expect(tip()).toBe('Dinle');
    document.body.dispatchEvent(new Event('scroll'));
    expect(tip()).toBeNull();
  });

  it('does not appear over a target that was covered before the delay ended', async () => {
    enter(icon);
    document.elementFromPoint = () => document.body;
    await wait(SHOW_DELAY_MS);
    expect(tip()).toBeNull();
  });

  it('one controller per document; a holder released twice leaves it to the others', async () => {
    const second = installTooltips(document);
    enter(icon);
    await wait(SHOW_DELAY_MS);
    expect(document.querySelectorAll('.pageTip')).toHaveLength(1);
    second();
    second();
    leave(button);
    enter(icon);
    await wait(SHOW_DELAY_MS);
    expect(tip()).toBe('Dinle');
  });
});

describe('placeTip', () => {
  const view = { width: 800, height: 600 };
  const size = { width: 100, height: 24 };
  it.each([
    ['under the target, centred', { left: 300, top: 100, width: 40, height: 30 }, { x: 270, y: 136 }],
    ['above it near the bottom edge', { left: 300, top: 560, width: 40, height: 30 }, { x: 270, y: 530 }],
    ['kept inside the left edge', { left: 0, top: 100, width: 20, height: 20 }, { x: 6, y: 126 }],
    ['kept inside the right edge', { left: 780, top: 100, width: 20, height: 20 }, { x: 694, y: 126 }],
  ])('%s', (_name, target, at) => {
    expect(placeTip(target, size, view)).toEqual(at);
  });
});
