// A hit's excerpt with the query's first word marked outside links; links show as plain text,
// since a hit row is one target that jumps to the message.
import { useMemo } from 'react';
import { useTheme } from '../../resources/theme';
import { splitMessageText } from '../shared/splitMessageText';
import { markWord } from './searchModel';

export function SearchHitText({ text, query }: { text: string; query: string }) {
  const { t } = useTheme();
  const parts = useMemo(() => splitMessageText(text, { query: markWord(query) }), [text, query]);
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
