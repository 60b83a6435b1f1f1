// Message text splitting and list building over growing inputs, reported as ratios against the
// smallest size measured in the same run; the only gate is the growth of the text split.
import { expect, it } from 'vitest';
import { buildMessageItems } from '../../ui/chat/conversation/items';
import { splitMessageText } from '../../ui/chat/shared/splitMessageText';
import type { MessageView } from '../../ui/resources/presenters';

function timeOf(run: () => void, minMs = 150): number {
  let n = 0;
  const start = performance.now();
  let now = start;
  do {
    run();
    n++;
    now = performance.now();
  } while (now - start < minMs);
  return (now - start) / n;
}

const KB = 1024;
const fill = (unit: string, bytes: number) => unit.repeat(Math.ceil(bytes / unit.length)).slice(0, bytes);
const inputs: Record<string, (bytes: number) => string> = {
  prose: (b) =>
    fill('Toplantı notları https://acme.test/a/b?c=1 ve acme.test/x, ayrıca (bkz. http://b.test). ', b),
  letters: (b) => fill('a', b),
  'ab.': (b) => fill('ab.', b),
};

for (const [name, make] of Object.entries(inputs)) {
  it(`splitMessageText: ${name}`, () => {
    const times = [1, 10, 100].map((k) => {
      const text = make(k * KB);
      splitMessageText(text, { query: 'not' });
      return { kb: k, ms: timeOf(() => splitMessageText(text, { query: 'not' })) };
    });
    const rows = times.map((r) => ({ ...r, ratio: r.ms / times[0].ms }));
    for (const r of rows)
      console.log(`${name} ${String(r.kb)} KB: ${r.ms.toFixed(3)} ms, ×${r.ratio.toFixed(1)}`);
    expect(rows[2].ratio).toBeLessThan(150);
  });
}

it('buildMessageItems', () => {
  const start = Date.parse('2026-01-01T08:00:00Z');
  const messages = (n: number): MessageView[] =>
    Array.from({ length: n }, (_, i) => ({
      id: `m${String(i)}`,
      seq: i + 1,
      senderId: i % 3 === 0 ? 'me' : `u${String(i % 5)}`,
      in: i % 3 !== 0,
      text: `mesaj ${String(i)}`,
      time: '',
      sentAt: new Date(start + i * 600_000).toISOString(),
    }));
  const small = messages(200);
  const base = timeOf(() => buildMessageItems(small, 100));
  for (const n of [200, 1000, 10_000]) {
    const list = messages(n);
    const ms = timeOf(() => buildMessageItems(list, n / 2));
    console.log(`buildMessageItems ${String(n)}: ${ms.toFixed(3)} ms, ×${(ms / base).toFixed(1)} of 200`);
  }
});
