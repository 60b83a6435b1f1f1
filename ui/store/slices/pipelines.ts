// The pipelines and the realtime glue as the store's replaceable functions (deps.pipelines and
// deps.realtime), plus the one store action they own.
import * as glue from '../../realtime/glue';
import type { PipelineDeps, RealtimeDeps } from '../deps';
import type { DirectoryActivityActions, Slice } from '../types';
import { applyIncomingMessages, applyMessageUpdate, sendDeliveredCatchUp } from './incoming';
import {
  hydrateConversations,
  openConversationById,
  resetMembershipTimers,
  syncRemovedConversations,
} from './membership';
import {
  applyReceipt,
  clearReadRefetchTimers,
  drainBufferedReceipts,
  markReadIfFocused,
  recomputeTicks,
  tickForNewView,
} from './receipts';
import { onPresenceSnapshot, realtimeHandlers, receiptBuffer, resetRealtimeHandlers } from './realtime';

export const pipelineDeps: PipelineDeps = {
  applyIncomingMessages,
  applyMessageUpdate,
  hydrateConversations,
  openConversationById,
  recomputeTicks,
  tickForNewView,
  drainBufferedReceipts: (listedIds) => drainBufferedReceipts(receiptBuffer, listedIds),
  applyReceipt,
  sendDeliveredCatchUp,
  syncRemovedConversations,
  markReadIfFocused,
  realtimeHandlers,
  resetModuleState: () => {
    resetRealtimeHandlers();
    resetMembershipTimers();
    clearReadRefetchTimers();
  },
};

export const realtimeDeps: RealtimeDeps = {
  startRealtime: (callbacks) => glue.startRealtime(callbacks),
  stopRealtime: glue.stopRealtime,
  socketEmit: glue.socketEmit,
  subscribePresence: glue.subscribePresence,
  getConvCursor: glue.getConvCursor,
  setConvCursor: glue.setConvCursor,
  getUpdateCursor: glue.getUpdateCursor,
  setUpdateCursor: glue.setUpdateCursor,
  advanceCursorContiguous: glue.advanceCursorContiguous,
  noteUpdateCursor: glue.noteUpdateCursor,
};

export const realtimeSlice: Slice<Pick<DirectoryActivityActions, 'onPresenceSnapshot'>> = (set) => ({
  onPresenceSnapshot: (items) => onPresenceSnapshot(items, set),
});
