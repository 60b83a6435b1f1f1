// Edit mode follows the store's `editing`: the message's text and mentions take the field, the
// draft and its mentions are set aside until the edit ends, and an edit whose message goes away
// is cancelled.
import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import type { MessageView } from '../../resources/presenters';
import { appStore } from '../../store';
import type { MentionRange } from './mentions';
import type { ComposerDraft } from './useComposerDraft';
import { mentionMapOf, type MentionPicker } from './useMentionPicker';

export interface EditMode {
  /** The message under edit as the conversation has it now; null when gone or not editing. */
  edited: MessageView | null;
  /** The field holds an edit (its draft is set aside). */
  editOpen: boolean;
  /** Ends the edit in the store and gives the field its draft back. Stable across renders. */
  cancelEdit: () => void;
  /** Saves the edited text, or only ends the edit when the text is unchanged. An answer that
   *  comes after the edit was left (another conversation, another edit) touches nothing. */
  saveEdit: (body: string, mentions: MentionRange[] | undefined) => Promise<void>;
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
  const { map, close: closePicker } = picker;
  const edited = editingMsg ? (msgs.find((m) => m.id === editingMsg.id) ?? null) : null;
  // A new token for every edit that opens, dropped when it ends or the conversation changes.
  const session = useRef<object | null>(null);
  const asideMentions = useRef(new Map<string, string>());

  // The draft hook drops the set-aside text on a conversation change; the edit goes with it.
  useLayoutEffect(() => {
    session.current = null;
    asideMentions.current = new Map();
  }, [chatId]);

  const leaveEdit = useCallback(() => {
    const back = aside.current;
    if (back === null) return;
    aside.current = null;
    session.current = null;
    map.current = asideMentions.current;
    asideMentions.current = new Map();
    // A query typed in the edit means nothing in the draft.
    closePicker();
    put(back);
  }, [aside, map, put, closePicker]);

  const cancelEdit = useCallback(() => {
    appStore.getState().setEditing(null);
    leaveEdit();
  }, [leaveEdit]);

  const saveEdit = async (body: string, mentions: MentionRange[] | undefined) => {
    if (!edited) return;
    if (body === (edited.text ?? '')) {
      cancelEdit();
      return;
    }
    const saving = session.current;
    const ok = await appStore.getState().editMessage(chatId, edited.id, body, mentions);
    if (ok && saving !== null && session.current === saving) cancelEdit();
  };

  const editId = editingMsg?.id ?? null;
  useEffect(() => {
    if (editId === null) {
      leaveEdit();
      return;
    }
    const m = appStore.getState().msgs[chatId]?.find((x) => x.id === editId);
    if (!m) {
      appStore.getState().setEditing(null);
      return;
    }
    if (aside.current === null) {
      aside.current = latest.current;
      asideMentions.current = map.current;
    }
    session.current = {};
    put(m.text ?? '');
    closeRecorder();
    closePicker();
    map.current = mentionMapOf(m);
    field.current?.focus();
  }, [editId, chatId, leaveEdit]);

  useEffect(() => {
    if (editId !== null && aside.current !== null && (!edited || edited.deletedAt)) cancelEdit();
  }, [editId, edited, cancelEdit]);

  return { edited, editOpen: aside.current !== null, cancelEdit, saveEdit };
}
