import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { renderBuildSettings } from './gen-build-settings.mjs';

const template = fs.readFileSync(path.join(import.meta.dirname, '../config/build-settings.ts.in'), 'utf8');
const good = {
  baseDomain: 'velmora.test',
  storageDomain: 'objstore.test',
  updateHost: 'downloads.velmora.test',
};

describe('build settings module', () => {
  it('fills the template with the configured hosts', () => {
    const out = renderBuildSettings(template, good);
    expect(out).toContain("export const BASE_DOMAIN = 'velmora.test';");
    expect(out).toContain("export const STORAGE_DOMAIN = 'objstore.test';");
    expect(out).toContain("export const UPDATE_HOST = 'downloads.velmora.test';");
    expect(out).not.toContain('@');
  });

  it.each([
    ['', 'empty value'],
    [undefined, 'empty value'],
    ['.velmora.test', 'leading or trailing dot'],
    ['Velmora.test', 'upper case'],
    ['velmora.test:8443', 'port'],
    ['127.0.0.1', 'IP address'],
    ['velmora', 'two labels'],
    ['dev.localhost', 'localhost'],
    ["velmora.test';alert(1)//", 'not a valid host name'],
  ])('refuses base domain %o (%s)', (baseDomain, reason) => {
    expect(() => renderBuildSettings(template, { ...good, baseDomain })).toThrow(reason);
  });
});
