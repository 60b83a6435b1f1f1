// A hit's excerpt with the query's first word marked; links stay plain text here.
import { useMemo } from 'react';
import { useTheme } from '../../resources/theme';
import { splitMessageText } from '../shared/splitMessageText';
import { markWord } from './searchModel';

export function SearchHitText({ text, query }: { text: string; query: string }) {
  const { t } = useTheme();
  const parts = useMemo(
    () => splitMessageText(text, { query: markWord(query), noLinks: true }),
    [text, query],
  );
  return (
    <>
      {parts.map((p, i) =>
        p.kind === 'mark' ? (
          <mark key={i} style={{ background: 'rgba(232,163,61,0.35)', color: t.text, borderRadius: 2 }}>
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}
