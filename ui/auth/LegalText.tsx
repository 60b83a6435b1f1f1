// The markup of a legal text as blocks: headings, bullets, dividers and paragraphs with bold runs.
import type { CSSProperties } from 'react';
import { useTheme } from '../resources/theme';
import { parseLegalMarkup, type MarkupSpan } from './legal';

const SIZES = {
  sm: { base: 11.5, line: 17, spacing: 7 },
  md: { base: 12.5, line: 19, spacing: 10 },
} as const;

const HEADING_STEP = { 1: 3, 2: 1.5, 3: 0.5 } as const;

function Spans({ spans }: { spans: MarkupSpan[] }) {
  return (
    <>
      {spans.map((s, i) =>
        s.bold ? (
          <strong key={i} style={{ fontWeight: 600 }}>
            {s.text}
          </strong>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </>
  );
}

export function LegalText({ content, size = 'md' }: { content: string; size?: 'sm' | 'md' }) {
  const { t } = useTheme();
  const { base, line, spacing } = SIZES[size];
  const blocks = parseLegalMarkup(content);
  const last = blocks.length - 1;
  return (
    <div className="legalText" style={{ fontSize: base, lineHeight: `${line}px`, color: t.text }}>
      {blocks.map((b, i) => {
        const isLast = i === last;
        if (b.type === 'divider') {
          return (
            <hr
              key={i}
              style={{
                border: 'none',
                height: 1,
                background: t.border,
                margin: `2px 0 ${isLast ? 0 : spacing + 2}px`,
              }}
            />
          );
        }
        if (b.type === 'heading') {
          const style: CSSProperties = {
            fontSize: base + HEADING_STEP[b.level],
            fontWeight: 600,
            margin: `${i === 0 ? 0 : 3}px 0 ${isLast ? 0 : spacing - 1}px`,
          };
          const Tag = `h${b.level}` as 'h1' | 'h2' | 'h3';
          return (
            <Tag key={i} style={style}>
              <Spans spans={b.spans} />
            </Tag>
          );
        }
        if (b.type === 'bullet') {
          return (
            <div
              key={i}
              className="legalBullet"
              style={{ display: 'flex', gap: 6, margin: `0 0 ${isLast ? 0 : Math.max(3, spacing - 4)}px` }}
            >
              <span aria-hidden="true">•</span>
              <span>
                <Spans spans={b.spans} />
              </span>
            </div>
          );
        }
        return (
          <p key={i} style={{ margin: `0 0 ${isLast ? 0 : spacing}px` }}>
            <Spans spans={b.spans} />
          </p>
        );
      })}
    </div>
  );
}
