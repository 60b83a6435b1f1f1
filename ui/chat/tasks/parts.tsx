// Small pieces both task tabs share: the due chip, the pill toggle and the assignee-name hook.
import { useCallback } from 'react';
import { dueLabel } from '../../store/model/tasks';
import type { ChatItem } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { useAppStore } from '../../store';
import { assigneeName } from './names';

export function DueChip({ due, now }: { due: string | null | undefined; now: Date }) {
  const { t } = useTheme();
  const label = dueLabel(due, now);
  if (!label) return null;
  const color = label.tone === 'danger' ? t.danger : label.tone === 'brand' ? t.brand : t.text2;
  return (
    <span data-testid="due-chip" data-tone={label.tone} style={{ fontSize: 11.5, fontWeight: 500, color }}>
      {label.text}
    </span>
  );
}

export function ChipButton({
  label,
  on,
  onClick,
  disabled = false,
}: {
  label: string;
  on: boolean;
  onClick: () => void;
  disabled?: boolean;
}) {
  const { t } = useTheme();
  return (
    <button
      type="button"
      aria-pressed={on}
      disabled={disabled}
      onClick={onClick}
      style={{
        height: 26,
        padding: '0 11px',
        borderRadius: 13,
        fontSize: 12,
        fontFamily: FONT_STACK,
        cursor: disabled ? 'default' : 'pointer',
        border: `0.5px solid ${on ? t.brand : t.border}`,
        background: on ? t.brandSubtle : 'transparent',
        color: on ? t.brand : t.text2,
        opacity: disabled ? 0.5 : 1,
        whiteSpace: 'nowrap',
      }}
    >
      {label}
    </button>
  );
}

/** userId -> the name a task shows for them in this conversation. */
export function useAssigneeName(
  chat: ChatItem | null | undefined,
): (userId: string | null | undefined) => string {
  const meId = useAppStore((s) => s.me?.userId);
  const members = useAppStore((s) => (chat ? s.groupMembers[chat.id] : undefined));
  const directory = useAppStore((s) => s.directory);
  return useCallback(
    (userId) => assigneeName(userId, { meId, chat, members, directory }),
    [meId, chat, members, directory],
  );
}
