// Inert stand-ins for actions whose features land in their own changes. Each has its final signature and does nothing, so every caller can
// already be written against the store's full type.
import type { AppActions, Slice } from '../types';

export type StandInActions = Pick<AppActions, 'setSocketActivity'>;

export const standInSlice: Slice<StandInActions> = () => ({
  setSocketActivity: () => {},
});
