// The main window's frame: title bar with the window buttons over the (still empty) body row.
import { useEffect } from 'react';

import { mountDeepLinks } from './deeplinks';
import { startDragOnMouseDown } from './drag';
import { unlistenSafe } from './events';
import { WindowControls } from './WindowControls';

export function MainWindowFrame() {
  // Each mount (also after a reload) handles the starting links again before listening.
  useEffect(() => {
    const stop = mountDeepLinks();
    return () => unlistenSafe(stop);
  }, []);
  return (
    <div
      className="mainFrame"
      style={{
        height: '100vh',
        display: 'flex',
        flexDirection: 'column',
        overflow: 'hidden',
        background: 'var(--win)',
      }}
    >
      <div
        className="titleBar"
        style={{
          height: 38,
          flexShrink: 0,
          position: 'relative',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
        onMouseDown={startDragOnMouseDown}
      >
        <span style={{ fontSize: 12.5, fontWeight: 500, color: 'var(--text2)', pointerEvents: 'none' }}>
          velmora
        </span>
        <WindowControls />
      </div>
      <div className="bodyRow" style={{ flex: 1, display: 'flex', minHeight: 0 }} />
    </div>
  );
}
