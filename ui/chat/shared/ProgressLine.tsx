// A 3-px progress bar: a fill of the given width, or a sweeping segment while the amount is unknown.
export interface ProgressLineProps {
  pct: number | null;
  colour: string;
  track: string;
}

export function ProgressLine({ pct, colour, track }: ProgressLineProps) {
  const known = pct !== null && Number.isFinite(pct);
  const width = known ? Math.max(0, Math.min(100, pct)) : 30;
  return (
    <div
      role="progressbar"
      aria-valuenow={known ? Math.round(width) : undefined}
      aria-valuemin={0}
      aria-valuemax={100}
      style={{ height: 3, borderRadius: 2, background: track, overflow: 'hidden', position: 'relative' }}
    >
      <div
        className={known ? undefined : 'progressSweep'}
        style={{
          position: 'absolute',
          top: 0,
          bottom: 0,
          left: 0,
          width: `${String(width)}%`,
          background: colour,
          borderRadius: 2,
          animation: known ? undefined : 'velmoraSweep 1.4s linear infinite',
        }}
      />
    </div>
  );
}
