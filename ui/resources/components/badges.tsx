import { translate } from '../i18n';
import { FONT_STACK, SNOOZE_BADGE_COLORS } from '../theme/palette';
import { tipProps } from './tooltips';

function pill(size: number) {
  return {
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    boxSizing: 'border-box' as const,
    minWidth: size,
    height: size,
    borderRadius: size / 2,
    padding: '0 5px',
    fontFamily: FONT_STACK,
  };
}

export function CountBadge({ count, size = 17 }: { count: number; size?: number }) {
  if (!(count > 0)) return null;
  return (
    <span
      style={{
        ...pill(size),
        background: '#E8A33D',
        color: '#412402',
        fontSize: size * 0.62,
        fontWeight: 600,
      }}
    >
      {count}
    </span>
  );
}

export function MentionBadge({ size = 17 }: { size?: number }) {
  const label = translate('chat:badge.mention');
  return (
    <span
      aria-label={label}
      {...tipProps(label)}
      style={{
        ...pill(size),
        background: SNOOZE_BADGE_COLORS.bg,
        color: SNOOZE_BADGE_COLORS.onBg,
        fontSize: size * 0.7,
        fontWeight: 600,
      }}
    >
      @
    </span>
  );
}

export function UnreadDot() {
  const label = translate('chat:badge.markedUnread');
  return (
    <span
      aria-label={label}
      {...tipProps(label)}
      style={{
        display: 'inline-block',
        width: 10,
        height: 10,
        borderRadius: 5,
        background: SNOOZE_BADGE_COLORS.bg,
      }}
    />
  );
}
