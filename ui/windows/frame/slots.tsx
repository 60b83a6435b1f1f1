// The views the frame draws, registered by the features that build them. A slot nobody filled
// renders nothing, so the frame's order of screens and layers is fixed here once.
import type { ComponentType } from 'react';
import type { PaneProps } from '../../chat/details/slots';
import type { DialogName } from '../../store/state';

export type { PaneProps };

export interface FrameSlots {
  ConnectionBanner?: ComponentType;
  Rail?: ComponentType;
  ChatListPanel?: ComponentType;
  MessageList?: ComponentType;
  ChatDetails?: ComponentType<PaneProps>;
  CallsTab?: ComponentType;
  DirectoryTab?: ComponentType;
  ActivityTab?: ComponentType;
  FilesTab?: ComponentType;
  MyTasksTab?: ComponentType;
  QuickSwitcher?: ComponentType;
  PresenceMenu?: ComponentType;
  ConfirmDialog?: ComponentType;
  ArchiveNoticeDialog?: ComponentType;
  MediaViewer?: ComponentType;
  SplashScreen?: ComponentType;
  dialogs?: Partial<Record<DialogName, ComponentType>>;
}

export const frameSlots: FrameSlots = {};

export function fillFrameSlots(views: FrameSlots): void {
  Object.assign(frameSlots, {
    ...views,
    dialogs: { ...frameSlots.dialogs, ...views.dialogs },
  });
}

export function Slot({ view: View, ...props }: { view?: ComponentType<PaneProps> } & PaneProps) {
  return View ? <View {...props} /> : null;
}
