// Bootstrap, realtime wiring, sign-out and the local wipe.
import type { SessionActions, Slice } from '../types';

export const sessionSlice: Slice<SessionActions> = () => ({
  bootstrap: async () => {},
  setAuthed: () => {},
  wipeAllLocal: async () => {},
  logout: async () => {},
  clearMsgCache: async () => {},
  clearMediaCache: async () => {},
});
