// A message's text drawn as React text nodes only, so no message can turn into markup.
import { memo, useMemo, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { Mention } from '../../resources/presenters';
import { SNOOZE_BADGE_COLORS } from '../../resources/theme';
import { appStore, useAppStore } from '../../store';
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
}

export const MessageText = memo(function MessageText({
  text,
  colour,
  linkColour,
  size,
  lineHeight,
  query,
  mentions,
}: MessageTextProps) {
  const { t } = useTranslation();
  const myId = useAppStore((s) => s.me?.userId);
  const segments = useMemo(
    () => (query || mentions?.length ? splitMessageText(text, { query, mentions }) : splitMessageText(text)),
    [text, query, mentions],
  );
  const onLink = (href: string) => (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    openUrl(href).catch(() => appStore.getState().showToast(t('chat:toast.linkOpenFailed')));
  };
  return (
    <span
      className="msgText"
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
                title={s.href}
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
                title={clickable ? t('chat:action.openProfile') : undefined}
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
