// The title a window draws in its own title bar, handed to the OS as the window's title too, so the
// task bar and window lists read what the window shows, in the language in force.
import { useEffect, type CSSProperties } from 'react';
import { getCurrentWindow } from '../../shell';

export function WindowTitle({ text, style }: { text: string; style?: CSSProperties }) {
  useEffect(() => {
    // The window keeps its previous title when the shell refuses; nothing else depends on it.
    try {
      void getCurrentWindow()
        .setTitle(text)
        .catch(() => {});
    } catch {
      /* no shell in this page */
    }
  }, [text]);
  return (
    <span className="windowTitle" style={style}>
      {text}
    </span>
  );
}
