// The context menu of a message: quick reactions, reply, forward, copy, task, edit, info, deletion.
import { v4 as uuid } from 'uuid';
import { useTranslation } from 'react-i18next';
import { canDeleteForEveryone, canEditMessage, type MessageView } from '../../resources/presenters';
import { PopoverMenu, type Point } from '../../resources/components';
import { useTheme } from '../../resources/theme';
import { appStore } from '../../store';
import { suggestTaskTitle } from '../../store/model/tasks';
import { messageLabel } from '../shared/messageLabel';
import { QUICK_REACTIONS, copyText } from './bubbleRules';

export interface BubbleMenuProps {
  message: MessageView;
  convId: string;
  pos: Point;
  tasksOn: boolean;
  onReply: (m: MessageView) => void;
  onForward: (m: MessageView) => void;
  onClose: () => void;
}

function titleSource(m: MessageView) {
  if (m.file?.voice) return { kind: 'voice' as const };
  if (m.file) return { kind: 'file' as const, fileName: m.file.name ?? '' };
  if (m.img) return { kind: 'image' as const, caption: m.text };
  return { kind: 'text' as const, text: m.text ?? '' };
}

export function BubbleMenu({
  message: m,
  convId,
  pos,
  tasksOn,
  onReply,
  onForward,
  onClose,
}: BubbleMenuProps) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const store = appStore.getState();
  const live = typeof m.seq === 'number' && !m.deletedAt;
  const everyone = canDeleteForEveryone(m);
  const run = (fn: () => void) => () => {
    onClose();
    fn();
  };
  const item = (label: string, fn: () => void, danger = false) => (
    <button
      type="button"
      role="menuitem"
      className="menuItem"
      onClick={run(fn)}
      style={{
        display: 'block',
        width: '100%',
        textAlign: 'left',
        padding: '7px 12px',
        background: 'none',
        border: 'none',
        cursor: 'pointer',
        fontSize: 13,
        color: danger ? tokens.danger : tokens.text,
      }}
    >
      {label}
    </button>
  );
  return (
    <PopoverMenu t={tokens} pos={pos} onClose={onClose} minWidth={200}>
      <div role="menu">
        {live && (
          <div style={{ display: 'flex', gap: 2, padding: '4px 6px' }}>
            {QUICK_REACTIONS.map((emoji) => {
              const mine = m.reactions?.some((r) => r.emoji === emoji && r.mine);
              return (
                <button
                  key={emoji}
                  type="button"
                  role="menuitem"
                  aria-label={emoji}
                  onClick={run(() => void store.reactToMessage(convId, m.id, emoji))}
                  style={{
                    fontSize: 18,
                    background: 'none',
                    borderRadius: 8,
                    cursor: 'pointer',
                    padding: 3,
                    border: mine ? `1.5px solid ${tokens.brand}` : '1.5px solid transparent',
                  }}
                >
                  {emoji}
                </button>
              );
            })}
          </div>
        )}
        {item(t('chat:action.reply'), () => onReply(m))}
        {item(t('chat:action.forward'), () => onForward(m))}
        {item(t('chat:action.copy'), () => void navigator.clipboard?.writeText(copyText(m)).catch(() => {}))}
        {tasksOn &&
          live &&
          !m.system &&
          item(t('chat:tasks.makeTask'), () =>
            store.openTaskPopover({
              convId,
              clientTaskId: uuid(),
              pos,
              initialTitle: suggestTaskTitle(titleSource(m)),
              originSeq: m.seq,
              originLabel: messageLabel(m),
              ...(m.in ? { suggestAssignee: m.senderId } : {}),
            }),
          )}
        {canEditMessage(m) && item(t('chat:action.edit'), () => store.setEditing(m))}
        {!m.in && item(t('chat:action.info'), () => store.openMsgInfo(m))}
        {everyone &&
          item(
            t('chat:delete.everyoneAction'),
            () =>
              store.askConfirm({
                title: t('chat:delete.everyoneTitle'),
                body: t('chat:delete.everyoneBody'),
                actionLabel: t('chat:delete.everyoneAction'),
                onConfirm: () => store.deleteForEveryone(convId, m.id),
              }),
            true,
          )}
        {item(
          t('chat:delete.meAction'),
          () =>
            store.askConfirm({
              title: t('chat:delete.meTitle'),
              body: t('chat:delete.meBody'),
              actionLabel: t('chat:delete.meAction'),
              onConfirm: () => store.deleteMessage(m.id),
            }),
          true,
        )}
        <div style={{ padding: '4px 12px 6px', fontSize: 11, color: tokens.muted }}>
          {t(everyone ? 'chat:delete.hintWithEveryone' : 'chat:delete.hintMeOnly')}
        </div>
      </div>
    </PopoverMenu>
  );
}
