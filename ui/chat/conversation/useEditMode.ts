// Edit mode follows the store's `editing`: the message's text and mentions take the field, the
// draft is set aside until the edit ends, and an edit whose message goes away is cancelled.
import { useCallback, useEffect, type RefObject } from 'react';
import type { MessageView } from '../../resources/presenters';
import { appStore } from '../../store';
import type { ComposerDraft } from './useComposerDraft';
import { mentionMapOf, type MentionPicker } from './useMentionPicker';

export interface EditMode {
  /** The message under edit as the conversation has it now; null when gone or not editing. */
  edited: MessageView | null;
  /** The field holds an edit (its draft is set aside). */
  editOpen: boolean;
  /** Ends the edit in the store and gives the field its draft back. Stable across renders. */
  cancelEdit: () => void;
}

export function useEditMode(opts: {
  chatId: string;
  editingMsg: MessageView | null;
  msgs: MessageView[];
  draft: ComposerDraft;
  picker: MentionPicker;
  field: RefObject<HTMLTextAreaElement | null>;
  closeRecorder: () => void;
}): EditMode {
  const { chatId, editingMsg, msgs, draft, picker, field, closeRecorder } = opts;
  const { aside, latest, put } = draft;
  const { map } = picker;
  const edited = editingMsg ? (msgs.find((m) => m.id === editingMsg.id) ?? null) : null;

  const leaveEdit = useCallback(() => {
    const back = aside.current ?? '';
    aside.current = null;
    map.current = new Map();
    put(back);
  }, [aside, map, put]);

  const cancelEdit = useCallback(() => {
    appStore.getState().setEditing(null);
    leaveEdit();
  }, [leaveEdit]);

  const editId = editingMsg?.id ?? null;
  useEffect(() => {
    if (editId === null) {
      if (aside.current !== null) leaveEdit();
      return;
    }
    const m = appStore.getState().msgs[chatId]?.find((x) => x.id === editId);
    if (!m) {
      appStore.getState().setEditing(null);
      return;
    }
    if (aside.current === null) aside.current = latest.current;
    put(m.text ?? '');
    closeRecorder();
    picker.close();
    map.current = mentionMapOf(m);
    field.current?.focus();
  }, [editId, chatId, leaveEdit]);

  useEffect(() => {
    if (editId !== null && aside.current !== null && (!edited || edited.deletedAt)) cancelEdit();
  }, [editId, edited, cancelEdit]);

  return { edited, editOpen: aside.current !== null, cancelEdit };
}
