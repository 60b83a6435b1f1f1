// The composer's text as the open conversation's draft: taken from the store when a conversation
// opens, saved a moment after the last change, and saved for the conversation left when it
// changes or the composer goes away. While a message is edited, the draft is the text set aside
// before the edit, and what is typed is not saved.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { appStore } from '../../store';

export const DRAFT_DELAY_MS = 400;

export interface ComposerDraft {
  text: string;
  setText: (value: string) => void;
  /** The caret as last seen in the field. */
  caret: RefObject<number>;
  /** Where the caret goes once the field shows the text; null when it stays. */
  pendingCaret: RefObject<number | null>;
  /** The draft set aside while a message is edited; null when no edit is open. */
  aside: RefObject<string | null>;
  /** The text of the latest render, for effects and clean-ups that run after it. */
  latest: RefObject<string>;
  /** Shows `value` with the caret at `at` (its end by default). Stable across renders. */
  put: (value: string, at?: number) => void;
  /** Saves `value` as the draft once the field has been still for DRAFT_DELAY_MS. */
  scheduleDraft: (value: string) => void;
  dropDraftTimer: () => void;
}

/** A blank draft is stored as no draft. */
const kept = (value: string) => (value.trim() ? value : '');

export function useComposerDraft(chatId: string): ComposerDraft {
  const [text, setText] = useState(() => appStore.getState().drafts[chatId] ?? '');
  const caret = useRef(text.length);
  const pendingCaret = useRef<number | null>(null);
  const aside = useRef<string | null>(null);
  const draftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(text);
  latest.current = text;

  const put = useCallback((value: string, at = value.length) => {
    setText(value);
    caret.current = at;
    pendingCaret.current = at;
  }, []);

  const dropDraftTimer = () => {
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = null;
  };
  const scheduleDraft = (value: string) => {
    if (aside.current !== null) return;
    dropDraftTimer();
    const convId = chatId;
    draftTimer.current = setTimeout(() => {
      draftTimer.current = null;
      appStore.getState().setDraft(convId, kept(value));
    }, DRAFT_DELAY_MS);
  };

  // A change of conversation saves the one left (its pre-edit text during an edit) and takes the
  // draft of the new one; so does the composer going away.
  useLayoutEffect(() => {
    const convId = chatId;
    const draft = appStore.getState().drafts[convId] ?? '';
    put(draft);
    aside.current = null;
    return () => {
      dropDraftTimer();
      appStore.getState().setDraft(convId, kept(aside.current ?? latest.current));
    };
  }, [chatId]);

  return { text, setText, caret, pendingCaret, aside, latest, put, scheduleDraft, dropDraftTimer };
}
