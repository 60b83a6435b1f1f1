// Bars of a voice message's waveform, as many as fit the element's width; the played part in its
// own colour.
import { useEffect, useRef, useState } from 'react';
import { BAR_GAP, BAR_WIDTH, barsThatFit, bucketMaxima } from './voice';

export interface WaveformBarsProps {
  values: readonly number[];
  playedColor: string;
  color: string;
  played: number;
  height?: number;
}

export function WaveformBars({ values, playedColor, color, played, height = 24 }: WaveformBarsProps) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setWidth(el.getBoundingClientRect().width);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const bars = bucketMaxima(values, width > 0 ? barsThatFit(width) : values.length);
  const playedBars = Math.max(0, Math.min(1, played)) * bars.length;
  return (
    <div
      ref={box}
      className="waveformBars"
      data-bars={bars.length}
      style={{ flex: 1, minWidth: 40, height, display: 'flex', alignItems: 'center', gap: BAR_GAP }}
    >
      {bars.map((v, i) => (
        <span
          key={i}
          data-played={i < playedBars ? '' : undefined}
          style={{
            width: BAR_WIDTH,
            flex: 'none',
            height: `${Math.max(8, Math.min(100, v))}%`,
            borderRadius: 2,
            background: i < playedBars ? playedColor : color,
          }}
        />
      ))}
    </div>
  );
}
