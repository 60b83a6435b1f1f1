// The strip under the conversation header: the open-task count and the lead task, shown once the
// conversation's open tasks are loaded and one exists.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronRight, ListChecks } from 'lucide-react';
import type { ChatItem } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { appStore, tasksOn, useAppStore } from '../../store';
import { openTasksSummary } from '../../store/model/tasks';
import { afterFrameThenIdle } from './idle';
import { DueChip } from './parts';

const FADE_IN_MS = 16;

export function TaskStrip({ chat }: { chat: ChatItem }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const on = useAppStore(tasksOn);
  const open = useAppStore((s) => s.tasksOpen[chat.id]);
  const openTasksPanel = useAppStore((s) => s.openTasksPanel);
  const [shownFor, setShownFor] = useState<string | null>(null);

  useEffect(() => {
    if (!on) return;
    // Behind the first paint of the conversation; the store asks once per conversation.
    return afterFrameThenIdle(() => void appStore.getState().fetchConvTasks(chat.id));
  }, [on, chat.id]);

  const summary = open ? openTasksSummary(open) : null;
  const visible = on && !!summary && summary.count > 0;
  useEffect(() => {
    if (!visible) return;
    const timer = setTimeout(() => setShownFor(chat.id), FADE_IN_MS);
    return () => {
      clearTimeout(timer);
      setShownFor(null);
    };
  }, [visible, chat.id]);

  if (!visible || !summary?.lead) return null;
  const count = summary.count;
  return (
    <button
      type="button"
      data-testid="task-strip"
      aria-label={tr('tasks.stripAria', { sayi: count })}
      onClick={() => openTasksPanel(chat.id)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        width: '100%',
        padding: '6px 14px',
        border: 'none',
        borderBottom: `0.5px solid ${t.border}`,
        background: t.panel,
        color: t.text,
        fontFamily: FONT_STACK,
        fontSize: 12.5,
        cursor: 'pointer',
        textAlign: 'left',
        opacity: shownFor === chat.id ? 1 : 0,
        transition: 'opacity 160ms ease',
      }}
    >
      <ListChecks size={15} color={t.brand} aria-hidden />
      <span style={{ fontWeight: 600 }}>
        {tr('tasks.title')}
        {' · '}
        {count}
      </span>
      <span
        style={{
          flex: 1,
          minWidth: 0,
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          whiteSpace: 'nowrap',
          color: t.text2,
        }}
      >
        {summary.lead.title}
      </span>
      <DueChip due={summary.lead.dueDate} now={new Date()} />
      <ChevronRight size={14} color={t.muted} aria-hidden />
    </button>
  );
}
