// Moving undecorated windows: a primary-button press on a drag strip hands the move to the shell.
import type { MouseEvent } from 'react';
import { getCurrentWindow } from '../shell';

export function startDragOnMouseDown(e: MouseEvent): void {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  getCurrentWindow()
    .startDragging()
    .catch(() => {});
}
