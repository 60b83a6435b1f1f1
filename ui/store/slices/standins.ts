// Inert stand-ins for actions whose features land in their own changes (calls). Each has its final signature and does nothing, so every caller can
// already be written against the store's full type.
import type { AppActions, Slice } from '../types';

const nothing = async () => {};

export type StandInActions = Pick<
  AppActions,
  'refreshCallHistory' | 'refreshPstnStatus' | 'callCmd' | 'startCall' | 'setSocketActivity'
>;

export const standInSlice: Slice<StandInActions> = () => ({
  refreshCallHistory: nothing,
  refreshPstnStatus: nothing,
  callCmd: () => {},
  startCall: nothing,
  setSocketActivity: () => {},
});
