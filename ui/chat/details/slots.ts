// What the details panel draws from outside its folder: the conversation's task list, put in by
// the main window with the other views.
import type { ComponentType } from 'react';

export interface PaneProps {
  /** The details panel floats over the conversation (narrow window, tasks tab). */
  floating?: boolean;
}

export const detailsSlots: { Tasks?: ComponentType<{ convId: string }> } = {};
