// A message's text drawn as React text nodes only, so no message can turn into markup.
import { memo, useMemo, type ClipboardEvent, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { tipProps } from '../../resources/components';
import type { Mention } from '../../resources/presenters';
import { SNOOZE_BADGE_COLORS } from '../../resources/theme';
import { appStore, useAppStore } from '../../store';
import { breakLongRuns, withoutBreaks } from './longRuns';
import { openUrl } from './services';
import { splitMessageText } from './splitMessageText';

export interface MessageTextProps {
  text: string;
  colour: string;
  linkColour: string;
  size: number;
  lineHeight: number;
  query?: string | null;
  mentions?: readonly Mention[] | null;
  /** A very long text: its long runs get break opportunities, so it lays out in time. */
  breakRuns?: boolean;
}

// A selection of a text with inserted breaks is copied without them.
function copyWithoutBreaks(e: ClipboardEvent) {
  const selected = window.getSelection()?.toString();
  if (!selected) return;
  e.preventDefault();
  e.clipboardData.setData('text/plain', withoutBreaks(selected));
}

export const MessageText = memo(function MessageText({
  text,
  colour,
  linkColour,
  size,
  lineHeight,
  query,
  mentions,
  breakRuns = false,
}: MessageTextProps) {
  const { t } = useTranslation();
  const myId = useAppStore((s) => s.me?.userId);
  const segments = useMemo(() => {
    const split =
      query || mentions?.length ? splitMessageText(text, { query, mentions }) : splitMessageText(text);
    return breakRuns ? split.map((s) => ({ ...s, text: breakLongRuns(s.text) })) : split;
  }, [text, query, mentions, breakRuns]);
  const onLink = (href: string) => (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    openUrl(href).catch(() => appStore.getState().showToast(t('chat:toast.linkOpenFailed')));
  };
  return (
    <span
      className="msgText"
      onCopy={breakRuns ? copyWithoutBreaks : undefined}
      style={{
        color: colour,
        fontSize: size,
        lineHeight: `${String(lineHeight)}px`,
        whiteSpace: 'pre-wrap',
        overflowWrap: 'anywhere',
        userSelect: 'text',
      }}
    >
      {segments.map((s, i) => {
        switch (s.kind) {
          case 'link':
            return (
              <a
                key={i}
                href={s.href}
                {...tipProps(s.href)}
                onClick={onLink(s.href)}
                style={{ color: linkColour, textDecoration: 'underline' }}
              >
                {s.text}
              </a>
            );
          case 'mark':
            return (
              <mark
                key={i}
                style={{
                  background: SNOOZE_BADGE_COLORS.bg,
                  color: SNOOZE_BADGE_COLORS.onBg,
                  borderRadius: 3,
                }}
              >
                {s.text}
              </mark>
            );
          case 'mention': {
            const clickable = !!s.userId && s.userId !== myId;
            return (
              <span
                key={i}
                className="mention"
                {...tipProps(clickable ? t('chat:action.openProfile') : undefined)}
                onClick={
                  clickable
                    ? (e) => {
                        e.stopPropagation();
                        appStore.getState().openDirectoryProfile(s.userId);
                      }
                    : undefined
                }
                style={{ fontWeight: 600, color: linkColour, cursor: clickable ? 'pointer' : undefined }}
              >
                {s.text}
              </span>
            );
          }
          default:
            return s.text;
        }
      })}
    </span>
  );
});
