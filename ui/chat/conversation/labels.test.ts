import { beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../../resources/i18n';
import type { DirectoryPerson } from '../../resources/presenters';
import { presenceLabel, typingLabel } from './labels';

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

const person = (userId: string, name: string) => ({ userId, name }) as DirectoryPerson;
const dir = [person('u1', 'Ayşe Yılmaz'), person('u2', 'Mehmet Kaya'), person('u3', 'Ece Demir')];

describe('typingLabel', () => {
  it.each([
    [[], true, ''],
    [['u1'], false, 'yazıyor…'],
    [['u1'], true, 'Ayşe yazıyor…'],
    [['u1', 'zz'], true, 'Ayşe ve Biri yazıyor…'],
    [['u1', 'u2', 'u3', 'zz'], true, 'Ayşe, Mehmet ve 2 kişi yazıyor…'],
  ])('%j in a group: %s', (ids, group, text) => {
    expect(typingLabel(ids, dir, group)).toBe(text);
  });

  it('reuses its last answer for the same inputs', () => {
    const first = typingLabel(['u1'], dir, true);
    expect(typingLabel(['u1'], dir, true)).toBe(first);
    const renamed = [person('u1', 'Zeynep Ak')];
    expect(typingLabel(['u1'], renamed, true)).toBe('Zeynep yazıyor…');
  });
});

describe('presenceLabel', () => {
  const seen = (iso: string | null) => (iso ? 'dün 14:05' : '');
  it.each([
    [{ online: true, status: 'away', lastSeen: null }, 'uzakta'],
    [{ online: true, status: 'available', lastSeen: '2025-01-01T10:00:00Z' }, 'çevrimiçi'],
    [{ online: false, status: 'away', lastSeen: '2025-01-01T10:00:00Z' }, 'uzakta · son görülme dün 14:05'],
    [{ online: false, status: 'away', lastSeen: null }, 'uzakta'],
    [{ online: false, status: null, lastSeen: '2025-01-01T10:00:00Z' }, 'son görülme dün 14:05'],
    [{ online: false, status: null, lastSeen: null }, 'çevrimdışı'],
  ])('%j', (p, text) => {
    expect(presenceLabel(p, seen)).toBe(text);
  });
});
