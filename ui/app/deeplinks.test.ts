import { beforeEach, describe, expect, it } from 'vitest';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import {
  listenDeepLinks,
  parseDeepLink,
  routeDeepLink,
  type DeepLink,
  type DeepLinkActions,
} from './deeplinks';

describe('parseDeepLink', () => {
  it.each([
    ['velmora://chat/abc', { kind: 'chat', convId: 'abc' }],
    ['velmora://chat/abc/42', { kind: 'chat', convId: 'abc', seq: 42 }],
    ['velmora://chat/abc/0', { kind: 'chat', convId: 'abc' }],
    ['velmora://chat/abc/-3', { kind: 'chat', convId: 'abc' }],
    ['velmora://chat/abc/4.5', { kind: 'chat', convId: 'abc' }],
    ['velmora://chat/abc/x', { kind: 'chat', convId: 'abc' }],
    ['velmora://chat/abc/Infinity', { kind: 'chat', convId: 'abc' }],
    ['velmora://chat/abc/4.0', { kind: 'chat', convId: 'abc', seq: 4 }],
    ['velmora://chat/abc/4e1', { kind: 'chat', convId: 'abc', seq: 40 }],
    ['velmora://chat/abc/0x10', { kind: 'chat', convId: 'abc', seq: 16 }],
    ['velmora://chat/abc?utm=1#top', { kind: 'chat', convId: 'abc' }],
    ['velmora:///chat//abc/', { kind: 'chat', convId: 'abc' }],
    ['velmora://chat/a%2Fb', { kind: 'chat', convId: 'a/b' }],
    ['velmora://chat/a+b', { kind: 'chat', convId: 'a+b' }],
    ['velmora://chat/%E0', undefined],
    ['VELMORA://chat/abc', undefined],
    ['velmora://Chat/abc', undefined],
    ['velmora://calls/anything', { kind: 'calls' }],
    ['velmora://invite/acme', undefined],
    ['velmora://invite/acme/tok/extra', { kind: 'invite', slug: 'acme', token: 'tok' }],
    ['velmora://task/c1', undefined],
    ['velmora://task/c1/t9', { kind: 'task', convId: 'c1', taskId: 't9' }],
    ['velmora://', undefined],
    ['velmora://chat', undefined],
    ['https://chat/abc', undefined],
  ])('%s', (url, expected) => {
    expect(parseDeepLink(url)).toEqual(expected);
  });
});

describe('routing and listening', () => {
  let hub: FakeHub;
  let log: unknown[][];
  const actions: DeepLinkActions = {
    openChatAtSeq: (...a) => log.push(['openChatAtSeq', ...a]),
    selectChat: (...a) => log.push(['selectChat', ...a]),
    setTab: (...a) => log.push(['setTab', ...a]),
    openTasksPanel: (...a) => log.push(['openTasksPanel', ...a]),
    showWindow: (label) => log.push(['show', label]),
    emitEvent: (...a) => log.push(['emit', ...a]),
  };

  beforeEach(() => {
    hub = createFakeHub();
    log = [];
    setTransport(hub.window('main'));
  });

  it.each<[DeepLink, unknown[][]]>([
    [
      { kind: 'chat', convId: 'abc', seq: 42 },
      [
        ['show', 'main'],
        ['openChatAtSeq', 'abc', 42],
      ],
    ],
    [
      { kind: 'chat', convId: 'abc' },
      [
        ['show', 'main'],
        ['selectChat', 'abc'],
      ],
    ],
    [
      { kind: 'calls' },
      [
        ['show', 'main'],
        ['setTab', 'calls'],
      ],
    ],
    [
      { kind: 'task', convId: 'c1', taskId: 't9' },
      [
        ['show', 'main'],
        ['openTasksPanel', 'c1', 't9'],
      ],
    ],
    [
      { kind: 'invite', slug: 's', token: 't' },
      [
        ['show', 'login'],
        ['emit', 'deep-link:invite', { slug: 's', token: 't' }],
      ],
    ],
  ])('%j', (link, expected) => {
    routeDeepLink(link, actions);
    expect(log).toEqual(expected);
  });

  it('handles the starting links in order, then arriving ones, dropping invalid ones', async () => {
    hub.handle('plugin:deep-link|get_current', () => [
      'velmora://chat/a/1',
      'velmora://nope',
      'velmora://calls',
    ]);
    const seen: DeepLink[] = [];
    const stop = await listenDeepLinks((l) => seen.push(l));
    hub.emit('deep-link', 'velmora://chat/a%2Fb');
    hub.emit('deep-link', 'velmora://chat/%E0');
    await hub.flush();
    expect(seen).toEqual([
      { kind: 'chat', convId: 'a', seq: 1 },
      { kind: 'calls' },
      { kind: 'chat', convId: 'a/b' },
    ]);
    stop();
  });

  it('listens even when the starting links cannot be read', async () => {
    hub.handle('plugin:deep-link|get_current', () => {
      throw 'no plugin';
    });
    const seen: DeepLink[] = [];
    await listenDeepLinks((l) => seen.push(l));
    hub.emit('deep-link', 'velmora://calls');
    await hub.flush();
    expect(seen).toEqual([{ kind: 'calls' }]);
  });
});
