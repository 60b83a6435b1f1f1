// The rail's tabs in their order, and the badge of each from the store's state.
import type { AppState, Tab } from '../../store';
import { isTasksEnabled, totalUnread } from '../../store';
import { changedSinceCount } from '../../store/model/tasks';
import { missedCallCount } from '../../calls/history';

export interface RailTab {
  key: Tab;
  title: string;
  digit: string;
}

export const RAIL_TABS: readonly RailTab[] = [
  { key: 'chats', title: 'chat:rail.chats', digit: '1' },
  { key: 'calls', title: 'chat:rail.calls', digit: '2' },
  { key: 'directory', title: 'chat:rail.directory', digit: '3' },
  { key: 'files', title: 'chat:rail.files', digit: '4' },
  { key: 'activity', title: 'chat:rail.activity', digit: '5' },
  { key: 'tasks', title: 'chat:rail.tasks', digit: '6' },
];

type BadgeState = Pick<
  AppState,
  'chats' | 'callHistory' | 'callsSeenAt' | 'activityUnread' | 'taskCounts' | 'tasksSeenAt'
>;

export function railBadge(tab: Tab, s: BadgeState): number {
  switch (tab) {
    case 'chats':
      return totalUnread(s.chats);
    case 'calls':
      return missedCallCount(s.callHistory, s.callsSeenAt);
    case 'activity':
      return s.activityUnread;
    case 'tasks':
      return changedSinceCount(s.taskCounts, s.tasksSeenAt);
    default:
      return 0;
  }
}

export function railTabsFor(tenant: AppState['tenant']): readonly RailTab[] {
  return isTasksEnabled(tenant?.policies) ? RAIL_TABS : RAIL_TABS.filter((tab) => tab.key !== 'tasks');
}

export const PRESENCE_CHOICES = [
  { key: 'available', label: 'common:presence.available' },
  { key: 'busy', label: 'common:presence.busy' },
  { key: 'dnd', label: 'common:presence.dnd' },
] as const;

export function statusTextKey(status: AppState['myStatus']): string {
  if (status === 'dnd') return 'chat:presence.dnd';
  if (status === 'busy') return 'chat:presence.busy';
  return 'chat:presence.available';
}
