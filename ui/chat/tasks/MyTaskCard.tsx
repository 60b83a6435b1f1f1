// One task in the my-tasks tab: checkbox, title, assignee or completion line, due chip, note and
// the hover and menu actions.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  CalendarDays,
  ChevronDown,
  MessageSquareReply,
  NotebookPen,
  StickyNote,
  UserCheck,
} from 'lucide-react';
import { PopoverMenu, tipProps, type Point } from '../../resources/components';
import { formatListTime, initials } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { useAppStore, type Task } from '../../store';
import {
  assigneeView,
  completionInfo,
  dueShortcutLabel,
  dueShortcuts,
  isLongNote,
  taskNote,
} from '../../store/model/tasks';
import { DueChip, useAssigneeName } from './parts';
import { MenuItem, TaskCheckbox } from './TaskCard';

export interface MyTaskCardProps {
  task: Task;
  now: Date;
  gliding: boolean;
  active: boolean;
  noteOpened: boolean;
  noteEditing: boolean;
  onToggle: () => void;
  onOpen: () => void;
  onGhost: (kind: 'deleted') => void;
  onNoteToggle: () => void;
  onNoteEdit: (on: boolean) => void;
}

/** The note field: Escape leaves without saving, Cmd/Ctrl+Enter leaves, leaving saves a change. */
export function NoteField({
  initial,
  placeholder,
  onSave,
  onDone,
}: {
  initial: string;
  placeholder: string;
  onSave: (text: string) => void;
  onDone: () => void;
}) {
  const { t } = useTheme();
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLTextAreaElement>(null);
  // Escape blurs the field too; the blur that follows must know not to save.
  const discard = useRef(false);
  useEffect(() => ref.current?.focus(), []);
  return (
    <textarea
      ref={ref}
      rows={3}
      value={text}
      placeholder={placeholder}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Escape') {
          e.preventDefault();
          discard.current = true;
          e.currentTarget.blur();
        } else if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
          e.preventDefault();
          e.currentTarget.blur();
        }
      }}
      onBlur={() => {
        if (!discard.current && text.trim() !== initial.trim()) onSave(text.trim());
        discard.current = false;
        onDone();
      }}
      style={{
        width: '100%',
        boxSizing: 'border-box',
        resize: 'none',
        marginTop: 6,
        borderRadius: 8,
        border: `0.5px solid ${t.border}`,
        background: t.input,
        color: t.text,
        padding: 8,
        fontFamily: FONT_STACK,
        fontSize: 12.5,
      }}
    />
  );
}

export function MyTaskCard({
  task,
  now,
  gliding,
  active,
  noteOpened,
  noteEditing,
  onToggle,
  onOpen,
  onGhost,
  onNoteToggle,
  onNoteEdit,
}: MyTaskCardProps) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const meId = useAppStore((s) => s.me?.userId);
  const chat = useAppStore((s) => s.chats.find((c) => c.id === task.conversationId));
  const patchTask = useAppStore((s) => s.patchTask);
  const deleteTask = useAppStore((s) => s.deleteTask);
  const askConfirm = useAppStore((s) => s.askConfirm);
  const openChatAtSeq = useAppStore((s) => s.openChatAtSeq);
  const nameOf = useAssigneeName(chat);
  const [hover, setHover] = useState(false);
  const [menu, setMenu] = useState<Point | null>(null);
  const [dueAt, setDueAt] = useState<Point | null>(null);
  const convId = task.conversationId ?? '';
  const done = task.status === 'done';
  const note = taskNote(task);
  const mine = task.assignee?.userId === meId;

  const patch = (body: Record<string, unknown>) => void patchTask(convId, task.id, body);
  const askDelete = () =>
    askConfirm({
      title: tr('tasks.delete'),
      body: tr('tasks.deleteBody'),
      actionLabel: tr('tasks.delete'),
      onConfirm: async () => {
        if (await deleteTask(convId, task.id)) onGhost('deleted');
      },
    });

  let who: string;
  const completion = completionInfo(task);
  if (completion) {
    const by = completion.byId ? nameOf(completion.byId) : '';
    who = `${by ? tr('tasks.doneBy', { aktor: by }) : tr('tasks.completedGhost')} · ${formatListTime(completion.at)}`;
  } else {
    const view = assigneeView(task);
    if (view.kind === 'unassigned') who = tr('tasks.unassigned');
    else {
      const to = nameOf(view.kind === 'pair' ? view.toId : view.userId);
      const from = view.kind === 'pair' ? nameOf(view.fromId) : '';
      who = !to ? tr('tasks.unassigned') : from ? `${from} → ${to}` : to;
    }
  }
  const creator = task.createdBy ? nameOf(task.createdBy) : '';
  const icon = { border: 'none', background: 'none', color: t.text2, cursor: 'pointer', padding: 2 } as const;
  const closeMenu = (run: () => void) => () => {
    setMenu(null);
    run();
  };
  const dueChoices = dueAt && (
    <PopoverMenu t={t} pos={dueAt} onClose={() => setDueAt(null)}>
      {dueShortcuts(now).map((s) => (
        <MenuItem
          key={s.kind}
          t={t}
          label={dueShortcutLabel(s)}
          run={() => (setDueAt(null), patch({ dueDate: s.dueDate }))}
        />
      ))}
      {task.dueDate && (
        <MenuItem t={t} label={tr('tasks.noDue')} run={() => (setDueAt(null), patch({ dueDate: null }))} />
      )}
    </PopoverMenu>
  );

  return (
    <div
      data-testid="my-task"
      data-task-id={task.id}
      aria-current={active || undefined}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      style={{
        display: 'flex',
        gap: 10,
        padding: '9px 12px',
        margin: '3px 0',
        borderRadius: 10,
        background: t.surface,
        outline: active ? `2px solid ${t.brand}` : 'none',
        opacity: gliding ? 0 : 1,
        transition: 'opacity 300ms ease',
        fontFamily: FONT_STACK,
      }}
    >
      <div style={{ paddingTop: 1 }}>
        <TaskCheckbox task={task} onToggle={onToggle} />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          onClick={onOpen}
          style={{
            fontSize: 13,
            cursor: 'pointer',
            color: done ? t.muted : t.text,
            textDecoration: done ? 'line-through' : undefined,
            display: '-webkit-box',
            WebkitLineClamp: done ? 1 : 2,
            WebkitBoxOrient: 'vertical',
            overflow: 'hidden',
          }}
        >
          {task.title}
        </div>
        <div
          style={{
            display: 'flex',
            gap: 8,
            alignItems: 'center',
            marginTop: 3,
            fontSize: 11.5,
            color: t.text2,
          }}
        >
          {!completion && (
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
              {task.assignee ? initials(nameOf(task.assignee.userId)) : ''}
            </span>
          )}
          <span data-testid="my-task-who">{who}</span>
          {!done && <DueChip due={task.dueDate} now={now} />}
        </div>
        {noteEditing ? (
          <NoteField
            initial={task.description ?? ''}
            placeholder={tr('tasks.notePlaceholder')}
            onSave={(text) => patch({ description: text || null })}
            onDone={() => onNoteEdit(false)}
          />
        ) : (
          note && (
            <div style={{ display: 'flex', gap: 6, marginTop: 5, fontSize: 12, color: t.text2 }}>
              <StickyNote size={12} aria-hidden style={{ flex: 'none', marginTop: 2 }} />
              <span
                data-testid="my-task-note"
                data-expanded={noteOpened || undefined}
                style={{
                  flex: 1,
                  whiteSpace: 'pre-wrap',
                  display: noteOpened ? 'block' : '-webkit-box',
                  WebkitLineClamp: noteOpened ? undefined : 2,
                  WebkitBoxOrient: 'vertical',
                  overflow: 'hidden',
                }}
              >
                {note}
              </span>
              {isLongNote(note) && (
                <button
                  type="button"
                  aria-label={tr('tasks.note')}
                  aria-expanded={noteOpened}
                  onClick={onNoteToggle}
                  style={icon}
                >
                  <ChevronDown size={12} style={{ transform: noteOpened ? 'rotate(180deg)' : undefined }} />
                </button>
              )}
            </div>
          )
        )}
      </div>
      <div style={{ display: 'flex', alignItems: 'flex-start', gap: 4, fontSize: 11, color: t.muted }}>
        {hover && !done && !noteEditing && (
          <>
            {!mine && meId && (
              <button
                type="button"
                {...tipProps(tr('tasks.assignToMe'))}
                aria-label={tr('tasks.assignToMe')}
                style={icon}
                onClick={() => patch({ assigneeUserId: meId })}
              >
                <UserCheck size={14} />
              </button>
            )}
            <button
              type="button"
              {...tipProps(tr('tasks.due'))}
              aria-label={tr('tasks.due')}
              style={icon}
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                setDueAt({ x: r.left, y: r.bottom + 4 });
              }}
            >
              <CalendarDays size={14} />
            </button>
            <button
              type="button"
              {...tipProps(tr(note ? 'tasks.editNote' : 'tasks.addNote'))}
              aria-label={tr(note ? 'tasks.editNote' : 'tasks.addNote')}
              style={icon}
              onClick={() => onNoteEdit(true)}
            >
              <NotebookPen size={14} />
            </button>
          </>
        )}
        {!done && (
          <span
            {...tipProps(
              creator
                ? tr('tasks.createdBy', { aktor: creator, tarih: formatListTime(task.createdAt) })
                : undefined,
            )}
          >
            {formatListTime(task.createdAt)}
          </span>
        )}
        {typeof task.originSeq === 'number' && (
          <button
            type="button"
            {...tipProps(tr('tasks.goToMessage'))}
            aria-label={tr('tasks.goToMessage')}
            style={icon}
            onClick={() => void openChatAtSeq(convId, task.originSeq!)}
          >
            <MessageSquareReply size={13} />
          </button>
        )}
      </div>
      {menu && (
        <PopoverMenu t={t} pos={menu} onClose={() => setMenu(null)}>
          <MenuItem t={t} label={tr(done ? 'tasks.reopen' : 'tasks.complete')} run={closeMenu(onToggle)} />
          <MenuItem t={t} label={tr('myTasks.goToChat')} run={closeMenu(onOpen)} />
          {!done && !mine && meId && (
            <MenuItem
              t={t}
              label={tr('tasks.assignToMe')}
              run={closeMenu(() => patch({ assigneeUserId: meId }))}
            />
          )}
          {!done && <MenuItem t={t} label={tr('tasks.due')} run={closeMenu(() => setDueAt(menu))} />}
          {!done && (
            <MenuItem
              t={t}
              label={tr(note ? 'tasks.editNote' : 'tasks.addNote')}
              run={closeMenu(() => onNoteEdit(true))}
            />
          )}
          <MenuItem t={t} label={tr('tasks.delete')} danger run={closeMenu(askDelete)} />
        </PopoverMenu>
      )}
      {dueChoices}
    </div>
  );
}
