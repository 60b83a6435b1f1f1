// One task in the conversation's tasks tab: checkbox, title, assignee, due chip and origin link.
import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, MessageSquareReply } from 'lucide-react';
import { PopoverMenu, buttonProps, tipProps, type Point } from '../../resources/components';
import type { ChatItem } from '../../resources/presenters';
import { initials } from '../../resources/presenters';
import { FONT_STACK, useTheme, type ThemeTokens } from '../../resources/theme';
import { useAppStore, type Task } from '../../store';
import { DueChip, useAssigneeName } from './parts';

export const HIGHLIGHT_MS = 4_000;

export function TaskCheckbox({ task, onToggle }: { task: Task; onToggle: () => void }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const done = task.status === 'done';
  return (
    <span
      role="checkbox"
      aria-checked={done}
      tabIndex={0}
      aria-label={tr(done ? 'tasks.reopenAria' : 'tasks.completeAria', { baslik: task.title ?? '' })}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          e.stopPropagation();
          onToggle();
        }
      }}
      style={{
        flex: 'none',
        width: 18,
        height: 18,
        borderRadius: 9,
        border: `1.5px solid ${done ? t.brand : t.muted}`,
        background: done ? t.brand : 'transparent',
        display: 'grid',
        placeItems: 'center',
        cursor: 'pointer',
      }}
    >
      {done && <Check size={12} color={t.onBrand} aria-hidden />}
    </span>
  );
}

export function MenuItem({
  t,
  label,
  danger,
  run,
}: {
  t: ThemeTokens;
  label: string;
  danger?: boolean;
  run: () => void;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={run}
      style={{
        display: 'block',
        width: '100%',
        textAlign: 'left',
        padding: '7px 10px',
        border: 'none',
        borderRadius: 6,
        background: 'transparent',
        color: danger ? t.danger : t.text,
        fontFamily: FONT_STACK,
        fontSize: 13,
        cursor: 'pointer',
      }}
    >
      {label}
    </button>
  );
}

export interface TaskCardProps {
  task: Task;
  now: Date;
  gliding: boolean;
  highlight?: number;
  onToggle: () => void;
  onOpen: () => void;
  onDelete: () => void;
  online: boolean;
  chat: ChatItem;
}

export function TaskCard({ task, now, gliding, highlight, onToggle, onOpen, onDelete, chat }: TaskCardProps) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const meId = useAppStore((s) => s.me?.userId);
  const patchTask = useAppStore((s) => s.patchTask);
  const setTaskStatus = useAppStore((s) => s.setTaskStatus);
  const openChatAtSeq = useAppStore((s) => s.openChatAtSeq);
  const clearTaskHighlight = useAppStore((s) => s.clearTaskHighlight);
  const nameOf = useAssigneeName(chat);
  const [menu, setMenu] = useState<Point | null>(null);
  const [lit, setLit] = useState(false);

  useEffect(() => {
    if (!highlight) return;
    setLit(true);
    const timer = setTimeout(() => {
      setLit(false);
      clearTaskHighlight();
    }, HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlight, clearTaskHighlight]);

  const done = task.status === 'done';
  const who = nameOf(task.assignee?.userId) || tr('tasks.unassigned');
  const convId = task.conversationId ?? chat.id;
  const close = (run: () => void) => () => {
    setMenu(null);
    run();
  };
  return (
    <div
      data-testid="task-card"
      data-task-id={task.id}
      data-highlight={lit || undefined}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      style={{
        display: 'flex',
        gap: 10,
        padding: '9px 10px',
        margin: '4px 0',
        borderRadius: 10,
        border: `0.5px solid ${lit ? t.brand : t.border}`,
        background: lit ? t.brandSubtle : t.surface,
        opacity: gliding ? 0 : 1,
        transition: 'opacity 300ms ease, background 300ms ease',
      }}
    >
      <div style={{ paddingTop: 1 }}>
        <TaskCheckbox task={task} onToggle={onToggle} />
      </div>
      <div {...buttonProps(onOpen)} onClick={onOpen} style={{ flex: 1, minWidth: 0, cursor: 'pointer' }}>
        <div
          style={{
            fontSize: 13,
            color: done ? t.muted : t.text,
            textDecoration: done ? 'line-through' : undefined,
            wordBreak: 'break-word',
          }}
        >
          {task.title}
        </div>
        <div
          style={{
            display: 'flex',
            gap: 8,
            alignItems: 'center',
            marginTop: 4,
            fontSize: 11.5,
            color: t.text2,
          }}
        >
          <span
            aria-hidden
            style={{
              width: 16,
              height: 16,
              borderRadius: 8,
              background: t.input,
              fontSize: 8,
              display: 'grid',
              placeItems: 'center',
            }}
          >
            {task.assignee ? initials(who) : ''}
          </span>
          <span data-testid="task-assignee">{who}</span>
          {!done && <DueChip due={task.dueDate} now={now} />}
          {typeof task.originSeq === 'number' && (
            <button
              type="button"
              {...tipProps(tr('tasks.goToMessage'))}
              aria-label={tr('tasks.goToMessage')}
              onClick={(e) => {
                e.stopPropagation();
                void openChatAtSeq(convId, task.originSeq!);
              }}
              style={{ border: 'none', background: 'none', padding: 0, color: t.muted, cursor: 'pointer' }}
            >
              <MessageSquareReply size={13} />
            </button>
          )}
        </div>
      </div>
      {menu && (
        <PopoverMenu t={t} pos={menu} onClose={() => setMenu(null)}>
          <MenuItem
            t={t}
            label={tr(done ? 'tasks.reopen' : 'tasks.complete')}
            run={close(() => void setTaskStatus(convId, task.id, done ? 'open' : 'done'))}
          />
          <MenuItem t={t} label={tr('action.edit')} run={close(onOpen)} />
          {meId && (
            <MenuItem
              t={t}
              label={tr('tasks.assignToMe')}
              run={close(() => void patchTask(convId, task.id, { assigneeUserId: meId }))}
            />
          )}
          <MenuItem t={t} label={tr('tasks.delete')} danger run={close(onDelete)} />
        </PopoverMenu>
      )}
    </div>
  );
}
