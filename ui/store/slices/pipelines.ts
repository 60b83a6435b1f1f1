// The pipelines and the realtime glue as the store's replaceable functions (deps.pipelines and
// deps.realtime), plus the store actions they own.
import * as glue from '../../realtime/glue';
import { deps, type PipelineDeps, type RealtimeDeps } from '../deps';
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
import { resetDirectoryTimers } from './directory';
import { resetTypingSignal } from './messaging';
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
    resetTypingSignal();
    resetDirectoryTimers();
  },
};

export const realtimeDeps: RealtimeDeps = {
  startRealtime: (callbacks) => glue.startRealtime(callbacks),
  stopRealtime: glue.stopRealtime,
  socketEmit: glue.socketEmit,
  // The composer's mentions carry their offsets; the queue keeps them as they are.
  socketSendMessage: (input) => glue.socketSendMessage(input as Parameters<typeof glue.socketSendMessage>[0]),
  emitMessageDelete: glue.emitMessageDelete,
  subscribePresence: glue.subscribePresence,
  setSocketActivity: glue.setSocketActivity,
  getConvCursor: glue.getConvCursor,
  setConvCursor: glue.setConvCursor,
  getUpdateCursor: glue.getUpdateCursor,
  setUpdateCursor: glue.setUpdateCursor,
  advanceCursorContiguous: glue.advanceCursorContiguous,
  noteUpdateCursor: glue.noteUpdateCursor,
};

export const realtimeSlice: Slice<
  Pick<DirectoryActivityActions, 'onPresenceSnapshot' | 'setSocketActivity'>
> = (set) => ({
  onPresenceSnapshot: (items) => onPresenceSnapshot(items, set),
  setSocketActivity: (activity) => deps.realtime.setSocketActivity(activity),
});
