// A month calendar for a task's due day; weeks start on Monday.
import { useState } from 'react';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { formatDate } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { parseDateKey, toDateKey } from '../../store/model/tasks';

/** The days shown for a month: leading nulls up to its first Monday-based weekday. */
export function monthCells(year: number, month: number): (Date | null)[] {
  const first = new Date(year, month, 1);
  const lead = (first.getDay() + 6) % 7;
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (Date | null)[] = Array.from({ length: lead }, () => null);
  for (let d = 1; d <= days; d++) cells.push(new Date(year, month, d));
  return cells;
}

export function DueDatePicker({ value, onPick }: { value: string | null; onPick: (date: string) => void }) {
  const { t } = useTheme();
  const start = parseDateKey(value) ?? new Date();
  const [view, setView] = useState({ y: start.getFullYear(), m: start.getMonth() });
  const title = formatDate(new Date(view.y, view.m, 1), { month: 'long', year: 'numeric' });
  const move = (step: number) => {
    const d = new Date(view.y, view.m + step, 1);
    setView({ y: d.getFullYear(), m: d.getMonth() });
  };
  const weekdays = Array.from({ length: 7 }, (_, i) =>
    formatDate(new Date(2024, 0, 1 + i), { weekday: 'narrow' }),
  );
  const arrow = { background: 'none', border: 'none', cursor: 'pointer', color: t.text2, padding: 2 };
  return (
    <div data-testid="due-picker" style={{ fontFamily: FONT_STACK, fontSize: 12, color: t.text, padding: 6 }}>
      <div
        style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 4 }}
      >
        <button type="button" aria-label="‹" onClick={() => move(-1)} style={arrow}>
          <ChevronLeft size={14} />
        </button>
        <span style={{ fontWeight: 600 }}>{title}</span>
        <button type="button" aria-label="›" onClick={() => move(1)} style={arrow}>
          <ChevronRight size={14} />
        </button>
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(7, 28px)', gap: 2, textAlign: 'center' }}>
        {weekdays.map((w, i) => (
          <span key={i} style={{ color: t.muted }}>
            {w}
          </span>
        ))}
        {monthCells(view.y, view.m).map((day, i) => {
          if (!day) return <span key={i} />;
          const key = toDateKey(day);
          const chosen = key === value;
          return (
            <button
              key={i}
              type="button"
              data-date={key}
              aria-pressed={chosen}
              onClick={() => onPick(key)}
              style={{
                height: 26,
                border: 'none',
                borderRadius: 6,
                cursor: 'pointer',
                fontFamily: FONT_STACK,
                background: chosen ? t.brand : 'transparent',
                color: chosen ? t.onBrand : t.text,
              }}
            >
              {day.getDate()}
            </button>
          );
        })}
      </div>
    </div>
  );
}
