// The details panel's tasks tab: open tasks with an undo place, the completed section and the
// opened task's detail.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronRight, Plus, Undo2 } from 'lucide-react';
import { v4 as uuidv4 } from 'uuid';
import type { ChatItem } from '../../resources/presenters';
import { upperTr } from '../../resources/text';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { tasksOn, useAppStore, type Task } from '../../store';
import { isRecentlyDone, sortDoneTasks } from '../../store/model/tasks';
import { FADE_MS, openWithUndo, prevOpenId, UNDO_MS, type UndoOffer } from './placement';
import { TaskCard } from './TaskCard';
import { TaskDetail } from './TaskDetail';

export const GONE_NOTICE_MS = 3_000;
const NO_TASKS: Task[] = [];

/** A fading set plus the undo offer with its timer, shared by both task tabs. */
export function useUndoOffer<O>() {
  const [offer, setOffer] = useState<O | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const drop = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setOffer(null);
  }, []);
  const make = useCallback((next: O) => {
    if (timer.current) clearTimeout(timer.current);
    setOffer(next);
    timer.current = setTimeout(() => {
      timer.current = null;
      setOffer(null);
    }, UNDO_MS);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return { offer, make, drop };
}

export function ConversationTasks({ chat }: { chat: ChatItem }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const on = useAppStore(tasksOn);
  const convId = chat.id;
  const open = useAppStore((s) => s.tasksOpen[convId]);
  const doneList = useAppStore((s) => s.tasksDone[convId]);
  const doneCursor = useAppStore((s) => s.tasksDoneCursor[convId] ?? null);
  const state = useAppStore((s) => s.tasksState[convId]);
  const highlight = useAppStore((s) => s.taskHighlight);
  const goneNotice = useAppStore((s) => s.taskGoneNotice);
  const online = useAppStore((s) => s.conn === 'connected');
  const fetchConvTasks = useAppStore((s) => s.fetchConvTasks);
  const fetchDoneTasks = useAppStore((s) => s.fetchDoneTasks);
  const setTaskStatus = useAppStore((s) => s.setTaskStatus);
  const deleteTask = useAppStore((s) => s.deleteTask);
  const restoreTask = useAppStore((s) => s.restoreTask);
  const openTaskPopover = useAppStore((s) => s.openTaskPopover);
  const askConfirm = useAppStore((s) => s.askConfirm);

  const [openedId, setOpenedId] = useState<string | null>(null);
  const [doneOpen, setDoneOpen] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const [fading, setFading] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState(false);
  const { offer, make, drop } = useUndoOffer<UndoOffer>();
  const seenNotice = useRef(goneNotice);

  useEffect(() => {
    if (on) void fetchConvTasks(convId);
    setOpenedId(null);
    setDoneOpen(false);
    setShowAll(false);
    drop();
  }, [on, convId, fetchConvTasks, drop]);

  useEffect(() => {
    if (goneNotice === seenNotice.current) return;
    seenNotice.current = goneNotice;
    setNotice(true);
    const timer = setTimeout(() => setNotice(false), GONE_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [goneNotice]);

  // Fading timers finish even when the tab re-renders; they are cleared only on unmount.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  if (!on) return null;
  const openTasks = open ?? NO_TASKS;
  const now = new Date();
  const doneShown = doneList
    ? sortDoneTasks(showAll ? doneList : doneList.filter((d) => isRecentlyDone(d, now)))
    : NO_TASKS;

  const toggle = (task: Task) => {
    if (!online || fading.has(task.id)) return;
    const to = task.status === 'done' ? 'open' : 'done';
    const prevId = to === 'done' ? prevOpenId(openTasks, task.id) : null;
    setFading((f) => new Set(f).add(task.id));
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      void setTaskStatus(convId, task.id, to).then((ok) => {
        setFading((f) => {
          const next = new Set(f);
          next.delete(task.id);
          return next;
        });
        if (ok && to === 'done') make({ taskId: task.id, kind: 'done', prevId, task });
      });
    }, FADE_MS);
    timers.current.add(timer);
  };
  const remove = (task: Task) => {
    const prevId = task.status === 'done' ? null : prevOpenId(openTasks, task.id);
    askConfirm({
      title: tr('tasks.delete'),
      body: tr('tasks.deleteBody'),
      actionLabel: tr('tasks.delete'),
      onConfirm: async () => {
        if (!(await deleteTask(convId, task.id))) return;
        make({ taskId: task.id, kind: 'deleted', prevId, task });
        setOpenedId((id) => (id === task.id ? null : id));
      },
    });
  };
  const undo = (o: UndoOffer) => {
    drop();
    if (o.kind === 'done') void setTaskStatus(convId, o.taskId, 'open');
    else void restoreTask(convId, o.taskId);
  };
  const newTask = (e: MouseEvent<HTMLElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    openTaskPopover({
      convId,
      clientTaskId: uuidv4(),
      initialTitle: '',
      pos: { x: Math.max(8, r.left - 8), y: r.bottom + 4 },
    });
  };

  const opened = openedId
    ? (openTasks.find((x) => x.id === openedId) ?? doneList?.find((x) => x.id === openedId))
    : undefined;
  const card = (task: Task) => (
    <TaskCard
      key={task.id}
      task={task}
      now={now}
      chat={chat}
      online={online}
      gliding={fading.has(task.id)}
      highlight={highlight?.taskId === task.id ? highlight.nonce : undefined}
      onToggle={() => toggle(task)}
      onOpen={() => setOpenedId(task.id)}
      onDelete={() => remove(task)}
    />
  );
  const noticeBar = notice && (
    <div
      role="status"
      style={{ padding: '8px 10px', borderRadius: 8, background: t.surface, color: t.text2, marginBottom: 8 }}
    >
      {tr('tasks.deletedNotice')}
    </div>
  );
  const wrap = { padding: 12, fontFamily: FONT_STACK, color: t.text, fontSize: 13 } as const;

  if (opened) {
    return (
      <div style={wrap}>
        {noticeBar}
        <TaskDetail
          chat={chat}
          task={opened}
          onBack={() => setOpenedId(null)}
          onDelete={() => remove(opened)}
        />
      </div>
    );
  }

  const section = {
    fontSize: 11,
    fontWeight: 600,
    letterSpacing: 0.4,
    color: t.muted,
    margin: '12px 0 4px',
  } as const;
  let body;
  if (!open && state === 'error') {
    body = (
      <div style={{ textAlign: 'center', padding: 20, color: t.text2 }}>
        <div>{tr('tasks.loadFailed')}</div>
        <button
          type="button"
          onClick={() => void fetchConvTasks(convId, { force: true })}
          style={{ marginTop: 8 }}
        >
          {tr('action.retry')}
        </button>
      </div>
    );
  } else if (!open) {
    body = [0, 1, 2].map((i) => (
      <div
        key={i}
        data-testid="task-placeholder"
        style={{ height: 44, borderRadius: 10, background: t.surface, margin: '6px 0' }}
      />
    ));
  } else if (openTasks.length === 0 && !offer && doneShown.length === 0) {
    body = (
      <div style={{ textAlign: 'center', padding: 24 }}>
        <div style={{ fontWeight: 600 }}>{tr('tasks.emptyTitle')}</div>
        <div style={{ color: t.text2, marginTop: 4 }}>{tr('tasks.emptyBody')}</div>
      </div>
    );
  } else {
    body = (
      <>
        <div style={section}>
          {upperTr(tr('tasks.openSection'))}
          {' · '}
          {openTasks.length}
        </div>
        {openWithUndo(openTasks, offer).map((item) =>
          item.kind === 'task' ? (
            card(item.task)
          ) : (
            <div
              key={`undo:${item.offer.taskId}`}
              data-testid="task-undo"
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                padding: '9px 10px',
                margin: '4px 0',
                borderRadius: 10,
                border: `0.5px dashed ${t.border}`,
                color: t.text2,
              }}
            >
              <span style={{ flex: 1 }}>
                {tr(item.offer.kind === 'done' ? 'tasks.completedGhost' : 'tasks.deletedGhost')}
              </span>
              <button
                type="button"
                onClick={() => undo(item.offer)}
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
          ),
        )}
        <button
          type="button"
          aria-expanded={doneOpen}
          onClick={() => {
            const next = !doneOpen;
            setDoneOpen(next);
            if (next && !doneList) void fetchDoneTasks(convId);
          }}
          style={{
            ...section,
            display: 'flex',
            alignItems: 'center',
            gap: 4,
            border: 'none',
            background: 'none',
            padding: 0,
            cursor: 'pointer',
            fontFamily: FONT_STACK,
          }}
        >
          <ChevronRight
            size={12}
            style={{ transform: doneOpen ? 'rotate(90deg)' : undefined, transition: 'transform 150ms' }}
            aria-hidden
          />
          {upperTr(tr('tasks.doneSection'))}
          {doneList ? ` · ${doneShown.length}` : ''}
        </button>
        {doneOpen && doneShown.map(card)}
        {doneOpen && doneCursor && (
          <button
            type="button"
            onClick={() => {
              setShowAll(true);
              void fetchDoneTasks(convId, { more: true });
            }}
            style={{
              border: 'none',
              background: 'none',
              color: t.brand,
              cursor: 'pointer',
              padding: '6px 0',
            }}
          >
            {tr('loadMore')}
          </button>
        )}
      </>
    );
  }

  return (
    <div style={wrap} data-testid="conversation-tasks">
      {noticeBar}
      <button
        type="button"
        onClick={newTask}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 6,
          width: '100%',
          padding: '8px 10px',
          borderRadius: 10,
          border: `0.5px dashed ${t.border}`,
          background: 'transparent',
          color: t.brand,
          cursor: 'pointer',
          fontFamily: FONT_STACK,
        }}
      >
        <Plus size={14} aria-hidden />
        {tr('tasks.newTask')}
      </button>
      {body}
    </div>
  );
}

/** The details panel's slot: the tasks tab of the conversation it shows. */
export function ChatDetailsTasks({ convId }: { convId: string }) {
  const chat = useAppStore((s) => s.chats.find((c) => c.id === convId));
  return chat ? <ConversationTasks chat={chat} /> : null;
}
