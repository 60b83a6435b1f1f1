// Notification rules, the registry of delivered notifications, snooze and delivery.
export * from './ids';
export * from './rules';
export * from './snooze';
export * from './deliver';
export type * from './types';
