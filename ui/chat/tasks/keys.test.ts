import { describe, expect, it } from 'vitest';
import { taskKeyAction } from './keys';

function el(html: string): Element {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host.querySelector('[data-t]') ?? host.firstElementChild!;
}
const key = (k: string, target: EventTarget | null = document.body, mods = {}) => ({
  key: k,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  target,
  ...mods,
});

describe('my-tasks keys', () => {
  it.each([
    ['j', 'next'],
    ['ArrowDown', 'next'],
    ['k', 'prev'],
    ['ArrowUp', 'prev'],
    [' ', 'toggle'],
    ['Enter', 'open'],
    ['n', 'note'],
    ['N', 'note'],
    ['x', null],
  ])('%j on the page gives %s', (k, want) => {
    expect(taskKeyAction(key(k), false)).toBe(want);
  });

  it.each([
    ['Ctrl held', key('j', document.body, { ctrlKey: true })],
    ['Cmd held', key('j', document.body, { metaKey: true })],
    ['Alt held', key('j', document.body, { altKey: true })],
    ['a note field', key('j', el('<textarea></textarea>'))],
    ['a text input', key('k', el('<input type="search">'))],
    ['an editable area', key('j', el('<div contenteditable="true"><span data-t>x</span></div>'))],
    ['Space on a button', key(' ', el('<button></button>'))],
    [
      'Enter inside a button-like element',
      key('Enter', el('<div role="button"><span data-t>x</span></div>')),
    ],
    ['Space on a checkbox', key(' ', el('<span role="checkbox"></span>'))],
  ])('nothing with %s', (_, e) => {
    expect(taskKeyAction(e, false)).toBeNull();
  });

  it('nothing while locked or a confirmation is open, but j on a button still moves', () => {
    expect(taskKeyAction(key('j'), true)).toBeNull();
    expect(taskKeyAction(key('j', el('<button></button>')), false)).toBe('next');
  });
});
