// One task opened in the tasks tab: title, status, assignee, due day, note, origin and history.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, MessageSquareReply } from 'lucide-react';
import type { ChatItem } from '../../resources/presenters';
import { formatListTime } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { useAppStore, type Task } from '../../store';
import { dueShortcutLabel, dueShortcuts, taskEventText } from '../../store/model/tasks';
import { DueChip, useAssigneeName } from './parts';

export function TaskDetail({
  chat,
  task,
  onBack,
  onDelete,
}: {
  chat: ChatItem;
  task: Task;
  onBack: () => void;
  onDelete: () => void;
}) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const meId = useAppStore((s) => s.me?.userId);
  const members = useAppStore((s) => s.groupMembers[chat.id]);
  const conn = useAppStore((s) => s.conn);
  const patchTask = useAppStore((s) => s.patchTask);
  const setTaskStatus = useAppStore((s) => s.setTaskStatus);
  const openChatAtSeq = useAppStore((s) => s.openChatAtSeq);
  const refreshTask = useAppStore((s) => s.refreshTask);
  const nameOf = useAssigneeName(chat);
  const [title, setTitle] = useState(task.title ?? '');
  const [note, setNote] = useState(task.description ?? '');
  const [open, setOpen] = useState<null | 'assignee' | 'due'>(null);
  const convId = chat.id;
  const connected = conn === 'connected';
  const done = task.status === 'done';

  useEffect(() => {
    void refreshTask(convId, task.id);
  }, [convId, task.id, refreshTask]);
  useEffect(() => setTitle(task.title ?? ''), [task.title]);
  useEffect(() => setNote(task.description ?? ''), [task.description]);

  const saveTitle = () => {
    const next = title.trim();
    if (next && next !== task.title) void patchTask(convId, task.id, { title: next });
  };
  const saveNote = () => {
    const next = note.trim();
    if (next !== (task.description ?? '').trim())
      void patchTask(convId, task.id, { description: next || null });
  };
  const candidates = [
    meId,
    ...(chat.group ? (members ?? []).map((m) => m.userId) : [chat.peerUserId]),
  ].filter((id, i, all): id is string => !!id && all.indexOf(id) === i);
  const rowStyle = {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    width: '100%',
    padding: '8px 0',
    border: 'none',
    borderBottom: `0.5px solid ${t.border}`,
    background: 'transparent',
    color: t.text,
    fontFamily: FONT_STACK,
    fontSize: 13,
    cursor: 'pointer',
  } as const;
  const choice = {
    ...rowStyle,
    padding: '6px 10px',
    borderBottom: 'none',
    justifyContent: 'flex-start',
  } as const;
  const event = task.lastEvent ? taskEventText(task.lastEvent.event) : null;

  return (
    <div data-testid="task-detail" style={{ fontFamily: FONT_STACK, color: t.text, fontSize: 13 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 10 }}>
        <button
          type="button"
          aria-label={tr('tasks.title')}
          onClick={onBack}
          style={{ border: 'none', background: 'none', color: t.text2, cursor: 'pointer' }}
        >
          <ArrowLeft size={16} />
        </button>
        <span style={{ fontWeight: 600 }}>{tr('tasks.detailTitle')}</span>
      </div>
      <input
        value={title}
        aria-label={tr('tasks.titlePlaceholder')}
        onChange={(e) => setTitle(e.target.value)}
        onBlur={saveTitle}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
        }}
        style={{
          width: '100%',
          boxSizing: 'border-box',
          fontSize: 14,
          fontWeight: 600,
          border: `0.5px solid ${t.border}`,
          borderRadius: 8,
          padding: '6px 8px',
          background: t.input,
          color: t.text,
          fontFamily: FONT_STACK,
        }}
      />
      <button
        type="button"
        disabled={!connected}
        onClick={() => void setTaskStatus(convId, task.id, done ? 'open' : 'done')}
        style={{
          marginTop: 10,
          height: 30,
          padding: '0 12px',
          borderRadius: 8,
          border: 'none',
          background: connected ? t.brand : t.input,
          color: connected ? t.onBrand : t.muted,
          fontFamily: FONT_STACK,
        }}
      >
        {tr(done ? 'tasks.reopen' : 'tasks.complete')}
      </button>
      <button type="button" style={rowStyle} onClick={() => setOpen(open === 'assignee' ? null : 'assignee')}>
        <span style={{ color: t.text2 }}>{tr('tasks.assignee')}</span>
        <span>{nameOf(task.assignee?.userId) || tr('tasks.unassigned')}</span>
      </button>
      {open === 'assignee' && (
        <div role="listbox">
          {[...candidates, null].map((id) => (
            <button
              key={id ?? '-'}
              type="button"
              role="option"
              aria-selected={(task.assignee?.userId ?? null) === id}
              style={choice}
              onClick={() => {
                void patchTask(convId, task.id, { assigneeUserId: id });
                setOpen(null);
              }}
            >
              {id ? nameOf(id) : tr('tasks.unassigned')}
            </button>
          ))}
        </div>
      )}
      <button type="button" style={rowStyle} onClick={() => setOpen(open === 'due' ? null : 'due')}>
        <span style={{ color: t.text2 }}>{tr('tasks.due')}</span>
        {task.dueDate ? <DueChip due={task.dueDate} now={new Date()} /> : <span>{tr('tasks.noDue')}</span>}
      </button>
      {open === 'due' && (
        <div role="listbox">
          {[
            ...dueShortcuts(new Date()).map((s) => ({ key: s.dueDate, label: dueShortcutLabel(s) })),
            { key: null, label: tr('tasks.noDue') },
          ].map((c) => (
            <button
              key={c.key ?? '-'}
              type="button"
              role="option"
              aria-selected={(task.dueDate ?? null) === c.key}
              style={choice}
              onClick={() => {
                void patchTask(convId, task.id, { dueDate: c.key });
                setOpen(null);
              }}
            >
              {c.label}
            </button>
          ))}
        </div>
      )}
      <div style={{ color: t.text2, margin: '10px 0 4px' }}>{tr('tasks.note')}</div>
      <textarea
        rows={3}
        value={note}
        placeholder={tr('tasks.notePlaceholder')}
        onChange={(e) => setNote(e.target.value)}
        onBlur={saveNote}
        style={{
          width: '100%',
          boxSizing: 'border-box',
          resize: 'none',
          borderRadius: 8,
          border: `0.5px solid ${t.border}`,
          background: t.input,
          color: t.text,
          padding: 8,
          fontFamily: FONT_STACK,
        }}
      />
      {typeof task.originSeq === 'number' && (
        <button
          type="button"
          aria-label={tr('tasks.goToMessage')}
          onClick={() => void openChatAtSeq(convId, task.originSeq!)}
          style={{ ...rowStyle, justifyContent: 'flex-start', gap: 6, color: t.link }}
        >
          <MessageSquareReply size={14} aria-hidden />
          {tr('tasks.sourceMessage')}
        </button>
      )}
      <div style={{ marginTop: 10, fontSize: 11.5, color: t.muted }}>
        {tr('tasks.createdBy', { aktor: nameOf(task.createdBy), tarih: formatListTime(task.createdAt) })}
      </div>
      {task.lastEvent && event && (
        <div style={{ fontSize: 11.5, color: t.muted }}>
          {tr('tasks.lastChange', {
            aktor: nameOf(task.lastEvent.actorUserId),
            alan: event,
            zaman: formatListTime(task.lastEvent.at),
          })}
        </div>
      )}
      {!connected && <div style={{ marginTop: 8, fontSize: 12, color: t.danger }}>{tr('tasks.offline')}</div>}
      <button
        type="button"
        onClick={onDelete}
        style={{
          marginTop: 12,
          border: 'none',
          background: 'none',
          color: t.danger,
          cursor: 'pointer',
          padding: 0,
        }}
      >
        {tr('tasks.delete')}
      </button>
    </div>
  );
}
