import { beforeAll, describe, expect, it } from 'vitest';
import type { DirectoryPerson } from '../../resources/presenters';
import { assigneeName, type NameSources } from './names';
import { inTurkish } from './testTurkish';

beforeAll(inTurkish);

const person = (userId: string, name: string) => ({ userId, name }) as DirectoryPerson;
const group: NameSources = {
  meId: 'me',
  chat: { group: true, name: 'Satış' },
  members: [{ userId: 'u1', name: 'Üye Bir' }, { userId: 'u2' }],
  directory: [person('u1', 'Rehber Bir'), person('u2', 'Rehber İki')],
};
const direct: NameSources = {
  meId: 'me',
  chat: { group: false, peerUserId: 'p1', name: 'Peri Kaya' },
  members: undefined,
  directory: [],
};

describe('assigneeName', () => {
  it.each([
    ['nobody', null, group, 'Atanmamış'],
    ['the user', 'me', group, 'Ben'],
    ['a loaded member before the directory', 'u1', group, 'Üye Bir'],
    ['a member without a name, from the directory', 'u2', group, 'Rehber İki'],
    ['the peer of a direct conversation', 'p1', direct, 'Peri Kaya'],
    ['someone no source knows', 'zz', group, ''],
  ])('%s', (_, userId, src, want) => {
    expect(assigneeName(userId, src)).toBe(want);
  });
});
