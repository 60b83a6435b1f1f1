// The main store's one composition point: the core's slices with the features' own (media,
// calls, sign-in), the call subsystem's hooks in the store's deps, and the result installed as
// the store every module reaches. The window's start imports this before anything else.
import { createStore } from 'zustand';
import { authSlice } from '../auth/slice';
import { callDeps, callsSlice } from '../calls/slice';
import { mediaSlice, plugMedia } from '../media/slice';
import { configureStore, coreSlices, installAppStore, storedInitials } from '../store';
import { initialFields } from '../store/state';
import type { AppState, GetState, SetState } from '../store/types';

export function createAppStore() {
  return createStore<AppState>()((set, get) => {
    const s = set as SetState;
    const g = get as GetState;
    return {
      ...initialFields(storedInitials()),
      ...coreSlices(s, g),
      ...authSlice(s, g),
      ...mediaSlice(s, g),
      ...callsSlice(s, g),
    };
  });
}

configureStore({ calls: callDeps });
const store = createAppStore();
installAppStore(store);
plugMedia(store.setState as SetState, store.getState);
