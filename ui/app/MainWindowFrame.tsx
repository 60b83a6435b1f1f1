// The main window's frame: title bar with the window buttons over the (still empty) body row.
import { startDragOnMouseDown } from './drag';
import { WindowControls } from './WindowControls';

export function MainWindowFrame() {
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
