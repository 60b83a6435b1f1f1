import { describe, expect, it } from 'vitest';
import {
  allLegalAccepted,
  buildConsents,
  parseLegalMarkup,
  pendingLegalKinds,
  sortLegalDocs,
  statusAfterAccept,
  toLegalDocs,
  type LegalDoc,
  type LegalStatus,
} from './legal';

const doc = (kind: string, requirement: string, version = 1, source = 'tenant'): LegalDoc => ({
  kind,
  requirement,
  version,
  content: '',
  source,
});

const AYD = doc('aydinlatma', 'acknowledge', 3);
const TERMS = doc('kullanim_kosullari', 'accept', 2, 'default');
const CONSENT = doc('acik_riza', 'optional_consent', 1);
const DRAFT = doc('kullanim_kosullari', 'accept', 0);

describe('allLegalAccepted', () => {
  it.each([
    ['nothing ticked', [AYD, TERMS], {}, false],
    ['every mandatory ticked', [AYD, TERMS, CONSENT], { aydinlatma: true, kullanim_kosullari: true }, true],
    ['one mandatory missing', [AYD, TERMS], { aydinlatma: true }, false],
    ['a version-0 mandatory never blocks', [AYD, DRAFT], { aydinlatma: true }, true],
    ['a negative version never blocks', [doc('x', 'accept', -1)], {}, true],
    ['an optional one never blocks', [CONSENT], {}, true],
    ['an unknown requirement is not mandatory', [doc('x', 'required')], {}, true],
    ['a tick set to false is no tick', [TERMS], { kullanim_kosullari: false }, false],
    ['no documents', [], {}, true],
  ])('%s', (_n, docs, checks, want) => {
    expect(allLegalAccepted(docs, checks)).toBe(want);
  });
});

describe('buildConsents', () => {
  it.each([
    ['the disclosure is never a consent', [AYD], { aydinlatma: true }, []],
    [
      'ticked documents in their order, with version and source',
      [CONSENT, AYD, TERMS],
      { aydinlatma: true, kullanim_kosullari: true, acik_riza: true },
      [
        { kind: 'acik_riza', version: 1, source: 'tenant' },
        { kind: 'kullanim_kosullari', version: 2, source: 'default' },
      ],
    ],
    [
      'an unticked optional document is not sent',
      [TERMS, CONSENT],
      { kullanim_kosullari: true },
      [{ kind: 'kullanim_kosullari', version: 2, source: 'default' }],
    ],
    ['a version-0 document is not sent', [DRAFT], { kullanim_kosullari: true }, []],
  ])('%s', (_n, docs, checks, want) => {
    expect(buildConsents(docs, checks)).toEqual(want);
  });
});

describe('pendingLegalKinds', () => {
  const t = (kind: string, requirement: string, currentVersion: number, accepted: boolean) => ({
    kind,
    requirement,
    currentVersion,
    accepted,
  });
  it.each([
    ['absent list', undefined, []],
    ['null list', null, []],
    [
      'mandatory, in force and not accepted',
      [
        t('aydinlatma', 'acknowledge', 3, false),
        t('kullanim_kosullari', 'accept', 2, false),
        t('acik_riza', 'optional_consent', 1, false),
      ],
      ['aydinlatma', 'kullanim_kosullari'],
    ],
    [
      'accepted or version 0 are not pending',
      [t('aydinlatma', 'acknowledge', 3, true), t('k', 'accept', 0, false)],
      [],
    ],
    // The server's older words are not this client's requirements.
    ['"required" is not a requirement this client knows', [t('aydinlatma', 'required', 3, false)], []],
  ])('%s', (_n, texts, want) => {
    expect(pendingLegalKinds(texts)).toEqual(want);
  });
});

describe('sortLegalDocs and the server list', () => {
  it('puts the known kinds first in their order and keeps the others as they came', () => {
    const input = [doc('z', 'accept'), CONSENT, doc('a', 'accept'), TERMS, AYD];
    expect(sortLegalDocs(input).map((d) => d.kind)).toEqual([
      'aydinlatma',
      'kullanim_kosullari',
      'acik_riza',
      'z',
      'a',
    ]);
    expect(input[0].kind).toBe('z');
  });

  it('reads the server list with number versions and drops records without a kind', () => {
    expect(
      toLegalDocs([{ kind: 'aydinlatma', version: '4', requirement: 'acknowledge' }, { version: 1 }, null]),
    ).toEqual([{ kind: 'aydinlatma', version: 4, content: '', requirement: 'acknowledge' }]);
  });
});

describe('statusAfterAccept', () => {
  const status: LegalStatus = {
    currentVersion: 3,
    acceptedVersion: 2,
    texts: [
      { kind: 'aydinlatma', requirement: 'acknowledge', currentVersion: 3, accepted: false },
      { kind: 'kullanim_kosullari', requirement: 'accept', currentVersion: 1, accepted: false },
    ],
  };
  it.each([
    ['kullanim_kosullari', 5, { currentVersion: 3, acceptedVersion: 2 }],
    ['aydinlatma', 4, { currentVersion: 4, acceptedVersion: 4 }],
  ])('accepting %s v%i', (kind, version, top) => {
    const next = statusAfterAccept(status, version, kind);
    expect(next).toMatchObject(top);
    expect(next.texts.find((t) => t.kind === kind)).toMatchObject({
      accepted: true,
      currentVersion: version,
    });
    expect(next.texts.filter((t) => t.kind !== kind)).toEqual(status.texts.filter((t) => t.kind !== kind));
    expect(status.texts[0].accepted).toBe(false);
  });

  it('starts from 0 and null without a status', () => {
    expect(statusAfterAccept(null, 2, 'kullanim_kosullari')).toEqual({
      currentVersion: 0,
      acceptedVersion: null,
      texts: [],
    });
  });
});

describe('parseLegalMarkup', () => {
  const p = (text: string) => [{ text, bold: false }];
  it.each([
    ['-----', [{ type: 'divider' }]],
    ['---', [{ type: 'divider' }]],
    ['--', [{ type: 'paragraph', spans: p('--') }]],
    ['####', [{ type: 'paragraph', spans: p('####') }]],
    ['#### Dört', [{ type: 'paragraph', spans: p('#### Dört') }]],
    ['# Bir', [{ type: 'heading', level: 1, spans: p('Bir') }]],
    ['### Üç', [{ type: 'heading', level: 3, spans: p('Üç') }]],
    ['#Bitişik', [{ type: 'paragraph', spans: p('#Bitişik') }]],
    ['- madde', [{ type: 'bullet', spans: p('madde') }]],
    ['* madde', [{ type: 'bullet', spans: p('madde') }]],
    ['-madde', [{ type: 'paragraph', spans: p('-madde') }]],
    ['  \n\n  satır  \n', [{ type: 'paragraph', spans: p('satır') }]],
    [
      'a **b** c **d**',
      [
        {
          type: 'paragraph',
          spans: [
            { text: 'a ', bold: false },
            { text: 'b', bold: true },
            { text: ' c ', bold: false },
            { text: 'd', bold: true },
          ],
        },
      ],
    ],
    ['boş **** yıldız', [{ type: 'paragraph', spans: p('boş **** yıldız') }]],
    [
      '## **Kalın** başlık',
      [
        {
          type: 'heading',
          level: 2,
          spans: [
            { text: 'Kalın', bold: true },
            { text: ' başlık', bold: false },
          ],
        },
      ],
    ],
    ['', []],
  ])('%j', (content, want) => {
    expect(parseLegalMarkup(content)).toEqual(want);
  });
});
