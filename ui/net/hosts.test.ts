import { describe, expect, it } from 'vitest';

import { BASE_DOMAIN } from '../generated/build-settings';
import {
  apiBase,
  hostFromSlugOrHost,
  hostOrigin,
  normalizeWorkspaceInput,
  ownerKey,
  workspaceHost,
} from './hosts';

describe('normalizeWorkspaceInput', () => {
  it.each([
    ['  Acme  ', { host: `acme.${BASE_DOMAIN}`, shortcut: true }],
    ['a', { host: `a.${BASE_DOMAIN}`, shortcut: true }],
    ['acme-2', { host: `acme-2.${BASE_DOMAIN}`, shortcut: true }],
    ['https://Acme.Example.com/login?next=/x#top', { host: 'acme.example.com', shortcut: false }],
    ['git+ssh://acme.example.com/x', { host: 'acme.example.com', shortcut: false }],
    ['acme.example.com:8443', { host: 'acme.example.com:8443', shortcut: false }],
    ['acme.example.com?x', { host: 'acme.example.com', shortcut: false }],
    ['İstanbul.example.com', { host: 'istanbul.example.com', shortcut: false }],
  ])('accepts %j', (typed, want) => {
    expect(normalizeWorkspaceInput(typed)).toEqual(want);
  });

  it.each([
    [''],
    ['   '],
    ['https://'],
    ['/path'],
    ['acme:8443'],
    ['acme.example.com:123456'],
    ['acme.example.com:'],
    ['acme_1.example.com'],
    ['-acme.example.com'],
    ['acme-.example.com'],
    ['acme..example.com'],
    ['acme.example.com.'],
    ['ILIK'],
    ['Işık.example.com'],
    ['café.example.com'],
    ['ac me'],
    ['user@acme.example.com'],
  ])('refuses %j', (typed) => {
    expect(normalizeWorkspaceInput(typed)).toBeNull();
  });
});

describe('workspace URLs and the owner key', () => {
  it('forms hosts, origins and API bases', () => {
    expect(workspaceHost('acme')).toBe(`acme.${BASE_DOMAIN}`);
    expect(hostOrigin('acme.example.com')).toBe('https://acme.example.com');
    expect(apiBase('acme.example.com:8443')).toBe('https://acme.example.com:8443/api/v1');
    expect(hostFromSlugOrHost('acme')).toBe(`acme.${BASE_DOMAIN}`);
    expect(hostFromSlugOrHost('acme.example.com')).toBe('acme.example.com');
  });

  it.each([
    ['acme.velmora.test', 'acme', 'u1', 'acme.velmora.test|acme:u1'],
    ['h:8443', 's', '42', 'h:8443|s:42'],
    ['', '', '', '|:'],
  ])('ownerKey(%j, %j, %j)', (host, slug, user, want) => {
    expect(ownerKey(host, slug, user)).toBe(want);
  });
});
