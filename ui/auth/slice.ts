// The sign-in module's part of the main store: recording an acceptance of the legal texts. The
// REST call and the cached profile are this module's; the store keeps the status it returns.
import type { AppState, ShellActions, Slice } from '../store/types';
import { acceptKvkk as recordAcceptance } from './consent';
import type { LegalStatus } from './legal';

export const authSlice: Slice<Pick<ShellActions, 'acceptKvkk'>> = (set, get) => ({
  async acceptKvkk(version, kind, source) {
    const next = await recordAcceptance(get().kvkk as LegalStatus | null, version, kind, source);
    set({ kvkk: next as unknown as AppState['kvkk'] });
  },
});
