// The new-task pop-up: title, assignee and due chips, created with the request's client id so a
// repeated request cannot make a second task.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, CornerUpLeft } from 'lucide-react';
import { PresenceAvatar } from '../shared/PresenceAvatar';
import { initials } from '../../resources/presenters';
import { clipPreview } from '../../resources/previewText';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { useAppStore } from '../../store';
import { assigneeCandidates, dueShortcutLabel, dueShortcuts, toggleChoice } from '../../store/model/tasks';
import { DueDatePicker } from './DueDatePicker';
import { ChipButton, useAssigneeName } from './parts';

const WIDTH = 320;

export function NewTaskPopover() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const popover = useAppStore((s) => s.taskPopover);
  const meId = useAppStore((s) => s.me?.userId);
  const chat = useAppStore((s) => (popover ? s.chats.find((c) => c.id === popover.convId) : undefined));
  const members = useAppStore((s) => (popover ? s.groupMembers[popover.convId] : undefined));
  const conn = useAppStore((s) => s.conn);
  const close = useAppStore((s) => s.closeTaskPopover);
  const createTask = useAppStore((s) => s.createTask);
  const fetchMembers = useAppStore((s) => s.fetchMembers);
  const nameOf = useAssigneeName(chat);

  const [title, setTitle] = useState('');
  const [assignee, setAssignee] = useState<string | null>(null);
  const [due, setDue] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [picker, setPicker] = useState<null | 'date' | 'member'>(null);
  const field = useRef<HTMLInputElement>(null);
  // Enter can come twice before a re-render: the ref sees the first save at once.
  const savingRef = useRef(false);
  const ref = useRef<HTMLDivElement>(null);
  const requestId = popover?.clientTaskId;

  useEffect(() => {
    if (!popover) return;
    setTitle(popover.initialTitle);
    setAssignee(null);
    setDue(null);
    setSaving(false);
    savingRef.current = false;
    setPicker(null);
    const el = field.current;
    if (el) {
      el.focus();
      if (popover.initialTitle) el.select();
    }
    if (chat?.group) void fetchMembers(popover.convId);
    // Only a new request resets the form.
  }, [requestId]);

  useEffect(() => {
    if (!popover) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && !ref.current.contains(e.target)) close();
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        close();
      }
    };
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [popover, close]);

  if (!popover) return null;
  const connected = conn === 'connected';
  const trimmed = title.trim();
  const canCreate = trimmed !== '' && !saving && connected;
  const now = new Date();
  const group = !!chat?.group;
  const chips = assigneeCandidates({
    meUserId: meId,
    suggestUserId: popover.suggestAssignee,
    group: false,
    peerUserId: group ? null : chat?.peerUserId,
  });
  const memberIds = (members ?? []).map((m) => m.userId);

  const create = async () => {
    if (!canCreate || savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    const made = await createTask({
      clientTaskId: popover.clientTaskId,
      title: trimmed,
      ...(due ? { dueDate: due } : {}),
      ...(assignee ? { assigneeUserId: assignee } : {}),
      ...(popover.originSeq !== undefined ? { originSeq: popover.originSeq } : {}),
    });
    savingRef.current = false;
    setSaving(false);
    if (made) close();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void create();
    }
  };
  const label = { fontSize: 11.5, color: t.muted, margin: '10px 0 6px' };
  const left = Math.max(8, Math.min(popover.pos.x, window.innerWidth - WIDTH - 8));
  const memberChosen = assignee && !chips.some((c) => c.userId === assignee);

  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={tr('tasks.newTask')}
      data-testid="new-task-popover"
      onKeyDown={onKeyDown}
      style={{
        position: 'fixed',
        left,
        top: popover.pos.y,
        width: WIDTH,
        zIndex: 40,
        background: t.toolBg,
        border: `0.5px solid ${t.border}`,
        borderRadius: 12,
        boxShadow: '0 12px 32px rgba(7,42,51,0.25)',
        padding: 14,
        fontFamily: FONT_STACK,
        color: t.text,
      }}
    >
      <div style={{ fontWeight: 600, fontSize: 13.5, marginBottom: 8 }}>{tr('tasks.newTask')}</div>
      <input
        ref={field}
        value={title}
        placeholder={tr('tasks.titlePlaceholder')}
        onChange={(e) => setTitle(e.target.value)}
        style={{
          width: '100%',
          boxSizing: 'border-box',
          height: 34,
          borderRadius: 8,
          border: `0.5px solid ${t.border}`,
          background: t.input,
          color: t.text,
          padding: '0 10px',
          fontFamily: FONT_STACK,
        }}
      />
      <div style={label}>{tr('tasks.assignee')}</div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
        {chips.map((c) => (
          <ChipButton
            key={c.userId}
            label={nameOf(c.userId)}
            on={assignee === c.userId}
            onClick={() => setAssignee(toggleChoice(assignee, c.userId))}
          />
        ))}
        {group && (
          <ChipButton
            label={memberChosen ? nameOf(assignee) : tr('tasks.pickMember')}
            on={!!memberChosen}
            onClick={() => setPicker(picker === 'member' ? null : 'member')}
          />
        )}
      </div>
      {picker === 'member' && (
        <div role="listbox" style={{ maxHeight: 180, overflowY: 'auto', marginTop: 6 }}>
          {memberIds.map((id) => (
            <button
              key={id}
              type="button"
              role="option"
              aria-selected={assignee === id}
              onClick={() => {
                setAssignee(toggleChoice(assignee, id));
                setPicker(null);
              }}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                width: '100%',
                border: 'none',
                background: 'transparent',
                color: t.text,
                padding: '4px 2px',
                cursor: 'pointer',
                fontFamily: FONT_STACK,
              }}
            >
              <PresenceAvatar t={t} userId={id} size={22} initials={initials(nameOf(id))} />
              <span style={{ flex: 1, textAlign: 'left' }}>{nameOf(id)}</span>
              {assignee === id && <Check size={14} color={t.brand} aria-hidden />}
            </button>
          ))}
        </div>
      )}
      <div style={label}>{tr('tasks.due')}</div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
        {dueShortcuts(now).map((s) => (
          <ChipButton
            key={s.kind}
            label={dueShortcutLabel(s)}
            on={due === s.dueDate}
            onClick={() => setDue(toggleChoice(due, s.dueDate))}
          />
        ))}
        <ChipButton
          label={tr('tasks.pickDate')}
          on={picker === 'date'}
          onClick={() => setPicker(picker === 'date' ? null : 'date')}
        />
        {due && <ChipButton label={tr('tasks.noDue')} on={false} onClick={() => setDue(null)} />}
      </div>
      {picker === 'date' && (
        <DueDatePicker
          value={due}
          onPick={(d) => {
            setDue(d);
            setPicker(null);
          }}
        />
      )}
      {popover.originLabel && (
        <div
          style={{
            display: 'flex',
            gap: 6,
            alignItems: 'center',
            marginTop: 10,
            fontSize: 12,
            color: t.text2,
          }}
        >
          <CornerUpLeft size={13} aria-hidden />
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {clipPreview(popover.originLabel)}
          </span>
        </div>
      )}
      {!connected && (
        <div role="note" style={{ marginTop: 10, fontSize: 12, color: t.danger }}>
          {tr('tasks.offline')}
        </div>
      )}
      <div style={{ display: 'flex', justifyContent: 'flex-end', marginTop: 12 }}>
        <button
          type="button"
          disabled={!canCreate}
          onClick={() => void create()}
          style={{
            height: 32,
            padding: '0 14px',
            borderRadius: 8,
            border: 'none',
            fontFamily: FONT_STACK,
            background: canCreate ? t.brand : t.input,
            color: canCreate ? t.onBrand : t.muted,
            cursor: canCreate ? 'pointer' : 'default',
          }}
        >
          {tr('tasks.create')}
        </button>
      </div>
    </div>
  );
}
