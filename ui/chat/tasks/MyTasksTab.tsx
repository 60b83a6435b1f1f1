// The rail's my-tasks tab: the user's tasks across conversations, grouped by conversation, with
// window-wide keys (j/k or arrows, Space, Enter, n).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import { Undo2, User, Users } from 'lucide-react';
import { upperTr } from '../../resources/text';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { tasksOn, useAppStore, type Task } from '../../store';
import { myTasksEmptyKey, stepTask, taskNote } from '../../store/model/tasks';
import { useUndoOffer } from './ConversationTasks';
import { taskKeyAction } from './keys';
import { MyTaskCard } from './MyTaskCard';
import { ChipButton } from './parts';
import { afterIdIn, FADE_MS, myTasksRows, rowKey, type MyTasksRow, type MyUndoOffer } from './placement';

const MAX_WIDTH = 920;

export function TaskGroupHead({
  convId,
  count,
  overdue,
}: {
  convId: string;
  count: number;
  overdue: number;
}) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const chat = useAppStore((s) => s.chats.find((c) => c.id === convId));
  const goToChat = useAppStore((s) => s.goToChatFromFile);
  const Icon = chat?.group ? Users : User;
  return (
    <button
      type="button"
      data-testid="task-group-head"
      onClick={() => void goToChat(convId)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        border: 'none',
        background: 'none',
        padding: '14px 4px 4px',
        color: t.text2,
        fontFamily: FONT_STACK,
        fontSize: 12,
        fontWeight: 600,
        cursor: 'pointer',
      }}
    >
      <Icon size={13} aria-hidden />
      <span>{chat?.name ?? tr('myTasks.unknownChat')}</span>
      <span>· {count}</span>
      {overdue > 0 && (
        <span style={{ color: t.danger }}>· {tr('myTasks.groupOverdue', { sayi: overdue })}</span>
      )}
    </button>
  );
}

export function MyTasksTab() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const on = useAppStore(tasksOn);
  const myTasks = useAppStore((s) => s.myTasks);
  const state = useAppStore((s) => s.myTasksState);
  const cursor = useAppStore((s) => s.myTasksCursor);
  const role = useAppStore((s) => s.myTasksRole);
  const showDone = useAppStore((s) => s.myTasksShowDone);
  const windowFocused = useAppStore((s) => s.windowFocused);
  const locked = useAppStore((s) => s.locked);
  const confirmOpen = useAppStore((s) => s.confirm !== null);
  const online = useAppStore((s) => s.conn === 'connected');
  const fetchMyTasks = useAppStore((s) => s.fetchMyTasks);
  const setRole = useAppStore((s) => s.setMyTasksRole);
  const setShowDone = useAppStore((s) => s.setMyTasksShowDone);
  const markTasksSeen = useAppStore((s) => s.markTasksSeen);
  const setTaskStatus = useAppStore((s) => s.setTaskStatus);
  const restoreTask = useAppStore((s) => s.restoreTask);
  const openTasksPanel = useAppStore((s) => s.openTasksPanel);

  const [selId, setSelId] = useState<string | null>(null);
  const [fading, setFading] = useState<ReadonlySet<string>>(new Set());
  const [notesOpen, setNotesOpen] = useState<ReadonlySet<string>>(new Set());
  const [editing, setEditing] = useState<string | null>(null);
  const { offer, make, drop } = useUndoOffer<MyUndoOffer>();
  const list = useRef<VirtuosoHandle>(null);

  useEffect(() => {
    if (on) markTasksSeen();
  }, [on, windowFocused, locked, markTasksSeen]);
  useEffect(() => {
    if (on) void fetchMyTasks();
  }, [on, fetchMyTasks]);

  const rows = useMemo(() => myTasksRows(myTasks, showDone, offer, new Date()), [myTasks, showDone, offer]);
  const taskIds = useMemo(() => rows.flatMap((r) => (r.kind === 'task' ? [r.task.id] : [])), [rows]);

  const toggle = useCallback(
    (task: Task) => {
      if (!online) return;
      const convId = task.conversationId ?? '';
      const to = task.status === 'done' ? 'open' : 'done';
      const afterId = afterIdIn(myTasks ?? [], task);
      setEditing((id) => (id === task.id ? null : id));
      setFading((f) => new Set(f).add(task.id));
      setTimeout(() => {
        void setTaskStatus(convId, task.id, to).then((ok) => {
          setFading((f) => {
            const next = new Set(f);
            next.delete(task.id);
            return next;
          });
          if (ok && to === 'done') make({ taskId: task.id, convId, kind: 'done', afterId, task });
        });
      }, FADE_MS);
    },
    [online, myTasks, setTaskStatus, make],
  );
  const open = useCallback(
    (task: Task) => openTasksPanel(task.conversationId ?? '', task.id),
    [openTasksPanel],
  );

  // The listener reads the latest rows and selection through a ref.
  const live = useRef({ taskIds, rows, selId, toggle, open, blocked: locked || confirmOpen });
  live.current = { taskIds, rows, selId, toggle, open, blocked: locked || confirmOpen };
  useEffect(() => {
    if (!on) return;
    const onKey = (e: KeyboardEvent) => {
      const cur = live.current;
      const action = taskKeyAction(e, cur.blocked);
      if (!action) return;
      const taskOf = (id: string | null) =>
        cur.rows.find(
          (r): r is Extract<MyTasksRow, { kind: 'task' }> => r.kind === 'task' && r.task.id === id,
        )?.task;
      const select = (id: string | null) => {
        setSelId(id);
        const index = cur.rows.findIndex((r) => r.kind === 'task' && r.task.id === id);
        if (index >= 0) list.current?.scrollIntoView({ index });
      };
      if (action === 'next' || action === 'prev') {
        e.preventDefault();
        select(stepTask(cur.taskIds, cur.selId, action === 'next' ? 1 : -1));
        return;
      }
      const task = taskOf(cur.selId);
      if (!task) return;
      e.preventDefault();
      if (action === 'toggle') {
        const i = cur.taskIds.indexOf(task.id);
        cur.toggle(task);
        select(cur.taskIds[i + 1] ?? cur.taskIds[i - 1] ?? null);
      } else if (action === 'open') cur.open(task);
      else if (action === 'note' && taskNote(task)) {
        setNotesOpen((s) => {
          const next = new Set(s);
          if (!next.delete(task.id)) next.add(task.id);
          return next;
        });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [on]);

  if (!on) return null;
  const undo = (o: MyUndoOffer) => {
    drop();
    if (o.kind === 'done') void setTaskStatus(o.convId, o.taskId, 'open');
    else void restoreTask(o.convId, o.taskId);
  };
  const pointerChip = (run: () => void) => () => {
    run();
    // A chip pressed with the pointer must not keep the focus, or Space would press it again.
    (document.activeElement as HTMLElement | null)?.blur?.();
  };

  const now = new Date();
  const item = (row: MyTasksRow) => {
    switch (row.kind) {
      case 'head':
        return <TaskGroupHead convId={row.convId} count={row.count} overdue={row.overdue} />;
      case 'doneHead':
        return (
          <div style={{ padding: '10px 4px 4px', fontSize: 11, fontWeight: 600, color: t.muted }}>
            {upperTr(tr('tasks.doneSection'))} · {row.count}
          </div>
        );
      case 'ghost':
        return (
          <div
            data-testid="my-task-ghost"
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '9px 12px',
              margin: '3px 0',
              borderRadius: 10,
              border: `0.5px dashed ${t.border}`,
              color: t.text2,
              fontSize: 12.5,
            }}
          >
            <span style={{ flex: 1 }}>
              {tr(row.offer.kind === 'done' ? 'tasks.completedGhost' : 'tasks.deletedGhost')}
            </span>
            <button
              type="button"
              onClick={() => undo(row.offer)}
              style={{
                display: 'flex',
                gap: 4,
                alignItems: 'center',
                border: 'none',
                background: 'none',
                color: t.brand,
                cursor: 'pointer',
                fontFamily: FONT_STACK,
              }}
            >
              <Undo2 size={13} aria-hidden />
              {tr('tasks.undo')}
            </button>
          </div>
        );
      default: {
        const task = row.task;
        const convId = row.convId;
        return (
          <MyTaskCard
            task={task}
            now={now}
            gliding={fading.has(task.id)}
            active={selId === task.id}
            noteOpened={notesOpen.has(task.id)}
            noteEditing={editing === task.id}
            onToggle={() => toggle(task)}
            onOpen={() => open(task)}
            onGhost={(kind) =>
              make({ taskId: task.id, convId, kind, afterId: afterIdIn(myTasks ?? [], task), task })
            }
            onNoteToggle={() =>
              setNotesOpen((s) => {
                const next = new Set(s);
                if (!next.delete(task.id)) next.add(task.id);
                return next;
              })
            }
            onNoteEdit={(edit) => setEditing(edit ? task.id : null)}
          />
        );
      }
    }
  };

  let body;
  if (myTasks === null && state === 'error') {
    body = (
      <div style={{ textAlign: 'center', padding: 30, color: t.text2 }}>
        <div>{tr('tasks.loadFailed')}</div>
        <button type="button" onClick={() => void fetchMyTasks({ force: true })} style={{ marginTop: 8 }}>
          {tr('action.retry')}
        </button>
      </div>
    );
  } else if (myTasks === null) {
    body = [0, 1, 2].map((i) => (
      <div
        key={i}
        data-testid="task-placeholder"
        style={{ height: 48, borderRadius: 10, background: t.surface, margin: '6px 0' }}
      />
    ));
  } else if (rows.length === 0 && state !== 'loading') {
    body = (
      <div style={{ textAlign: 'center', padding: 40 }}>
        <div style={{ fontWeight: 600 }}>{tr(myTasksEmptyKey(role, showDone))}</div>
        <div style={{ color: t.text2, marginTop: 4 }}>{tr('myTasks.emptyHint')}</div>
      </div>
    );
  } else {
    body = (
      <Virtuoso
        ref={list}
        style={{ flex: 1 }}
        data={rows}
        increaseViewportBy={{ top: 200, bottom: 400 }}
        computeItemKey={(index, row) => rowKey(row, index)}
        itemContent={(_, row) => item(row)}
        endReached={() => {
          if (cursor && state !== 'loading') void fetchMyTasks({ more: true });
        }}
        components={{
          Footer: () =>
            state === 'loading' ? (
              <div style={{ textAlign: 'center', padding: 10, color: t.muted }}>{tr('common:loading')}</div>
            ) : null,
        }}
      />
    );
  }

  return (
    <div
      data-testid="my-tasks-tab"
      style={{
        flex: 1,
        display: 'flex',
        justifyContent: 'center',
        background: t.chat,
        fontFamily: FONT_STACK,
        color: t.text,
        minWidth: 0,
      }}
    >
      <div
        style={{
          flex: 1,
          maxWidth: MAX_WIDTH,
          display: 'flex',
          flexDirection: 'column',
          padding: '18px 20px 0',
          minHeight: 0,
        }}
      >
        <div style={{ fontSize: 18, fontWeight: 600 }}>{tr('myTasks.title')}</div>
        <div style={{ color: t.text2, fontSize: 12.5, marginTop: 2 }}>{tr('myTasks.subtitle')}</div>
        <div style={{ display: 'flex', gap: 6, margin: '12px 0 6px' }}>
          <ChipButton
            label={tr('myTasks.chipAssigned')}
            on={role === 'assignee'}
            onClick={pointerChip(() => setRole('assignee'))}
          />
          <ChipButton
            label={tr('myTasks.chipCreated')}
            on={role === 'creator'}
            onClick={pointerChip(() => setRole('creator'))}
          />
          <ChipButton
            label={tr('myTasks.chipDone')}
            on={showDone}
            onClick={pointerChip(() => setShowDone(!showDone))}
          />
        </div>
        <div style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}>{body}</div>
      </div>
    </div>
  );
}
