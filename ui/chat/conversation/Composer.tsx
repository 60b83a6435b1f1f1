// The input area of the selected conversation: drafts, reply and edit modes, @-mentions,
// emoticons, the emoji picker, staged attachments, voice and the typing signal.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type FormEvent,
  type KeyboardEvent,
} from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Mic, Pencil, Plus, Send, Smile, X } from 'lucide-react';
import { Avatar } from '../../resources/components';
import { EmojiPicker } from '../../resources/emoji/EmojiPicker';
import { initials, type ChatItem, type MessageView } from '../../resources/presenters';
import { clipPreview } from '../../resources/previewText';
import { useTheme } from '../../resources/theme';
import { appStore, useAppStore, type GroupMember } from '../../store';
import { openMicrophoneSettings } from '../shared/services';
import { AttachMenu } from './AttachMenu';
import { AttachmentStrip } from './AttachmentStrip';
import { composerMedia, knownVoiceSupport, whenVoiceSupportKnown } from './composerMedia';
import { convertEmoticonAtCaret, convertTrailingEmoticon } from './emoticons';
import { extractMentions, mentionCandidates, mentionQueryAt, type MentionQuery } from './mentions';

export const DRAFT_DELAY_MS = 400;
export const MAX_FIELD_HEIGHT = 120;

const NO_MSGS: MessageView[] = [];

/** WebKit sends the Enter that commits a composition after `compositionend`, with keyCode 229. */
export function isComposingKey(e: { isComposing?: boolean; keyCode?: number }): boolean {
  return e.isComposing === true || e.keyCode === 229;
}

function mentionMapOf(m: MessageView): Map<string, string> {
  const map = new Map<string, string>();
  const text = m.text ?? '';
  for (const r of m.mentions ?? []) {
    const offset = Number(r.offset);
    const length = Number(r.length);
    if (!Number.isInteger(offset) || !Number.isInteger(length) || length <= 1) continue;
    const piece = text.slice(offset, offset + length);
    if (piece.startsWith('@')) map.set(piece.slice(1), r.userId);
  }
  return map;
}

export function Composer({ chat }: { chat: ChatItem }) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const editingMsg = useAppStore((s) => s.editing);
  const replyTo = useAppStore((s) => s.replyTo);
  const msgs = useAppStore((s) => s.msgs[chat.id] ?? NO_MSGS);
  const me = useAppStore((s) => s.me);
  const members = useAppStore((s) => (chat.group ? s.groupMembers[chat.id] : undefined));
  const staged = useAppStore((s) => (s.pendingAttach?.convId === chat.id ? s.pendingAttach.files.length : 0));
  const callPhase = useAppStore((s) => s.call.phase);
  const store = appStore.getState();

  const [text, setText] = useState(() => store.drafts[chat.id] ?? '');
  const [query, setQuery] = useState<MentionQuery | null>(null);
  const [mentionIndex, setMentionIndex] = useState(0);
  const [attachOpen, setAttachOpen] = useState(false);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [recording, setRecording] = useState(false);
  const [sendingIds, setSendingIds] = useState<string[]>([]);
  const [voiceOk, setVoiceOk] = useState(() => knownVoiceSupport() ?? false);
  useEffect(() => whenVoiceSupportKnown(setVoiceOk), []);
  const field = useRef<HTMLTextAreaElement>(null);
  const caret = useRef(text.length);
  const pendingCaret = useRef<number | null>(null);
  const preEdit = useRef<string | null>(null);
  const mentionMap = useRef(new Map<string, string>());
  const draftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const edited = editingMsg ? (msgs.find((m) => m.id === editingMsg.id) ?? null) : null;
  const editOpen = preEdit.current !== null;
  const latest = useRef({ text, editOpen });
  latest.current = { text, editOpen };

  const resize = useCallback(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${String(Math.min(el.scrollHeight, MAX_FIELD_HEIGHT))}px`;
  }, []);

  const dropDraftTimer = () => {
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = null;
  };
  const scheduleDraft = (value: string) => {
    if (preEdit.current !== null) return;
    dropDraftTimer();
    const convId = chat.id;
    draftTimer.current = setTimeout(() => {
      draftTimer.current = null;
      appStore.getState().setDraft(convId, value.trim() ? value : '');
    }, DRAFT_DELAY_MS);
  };

  // A change of conversation saves the one left (its pre-edit text during an edit) and takes the
  // draft of the new one; so does the composer going away.
  useLayoutEffect(() => {
    const convId = chat.id;
    const draft = appStore.getState().drafts[convId] ?? '';
    setText(draft);
    caret.current = draft.length;
    pendingCaret.current = draft.length;
    setQuery(null);
    setAttachOpen(false);
    setEmojiOpen(false);
    setRecording(false);
    setSendingIds([]);
    preEdit.current = null;
    mentionMap.current = new Map();
    return () => {
      dropDraftTimer();
      const keep = preEdit.current ?? latest.current.text;
      appStore.getState().setDraft(convId, keep.trim() ? keep : '');
    };
  }, [chat.id]);

  useLayoutEffect(() => {
    const el = field.current;
    if (el && pendingCaret.current !== null) {
      el.setSelectionRange(pendingCaret.current, pendingCaret.current);
      pendingCaret.current = null;
    }
    resize();
  });

  const leaveEdit = useCallback(() => {
    const back = preEdit.current ?? '';
    preEdit.current = null;
    mentionMap.current = new Map();
    setText(back);
    caret.current = back.length;
    pendingCaret.current = back.length;
  }, []);

  const cancelEdit = useCallback(() => {
    appStore.getState().setEditing(null);
    leaveEdit();
  }, [leaveEdit]);

  // Edit mode follows the store's `editing`.
  const editId = editingMsg?.id ?? null;
  useEffect(() => {
    if (editId === null) {
      if (preEdit.current !== null) leaveEdit();
      return;
    }
    const m = appStore.getState().msgs[chat.id]?.find((x) => x.id === editId);
    if (!m) {
      appStore.getState().setEditing(null);
      return;
    }
    if (preEdit.current === null) preEdit.current = latest.current.text;
    const value = m.text ?? '';
    setText(value);
    setRecording(false);
    setQuery(null);
    mentionMap.current = mentionMapOf(m);
    caret.current = value.length;
    pendingCaret.current = value.length;
    field.current?.focus();
  }, [editId, chat.id, leaveEdit]);

  useEffect(() => {
    if (editId !== null && preEdit.current !== null && (!edited || edited.deletedAt)) cancelEdit();
  }, [editId, edited, cancelEdit]);

  useEffect(() => {
    if (replyTo) field.current?.focus();
  }, [replyTo]);
  const stagedBefore = useRef(staged);
  useEffect(() => {
    if (staged > stagedBefore.current) field.current?.focus();
    stagedBefore.current = staged;
  }, [staged]);

  const candidates = query && members ? mentionCandidates(members, query.query, me?.userId) : [];
  const pickerShown = !!query && (!members || candidates.length > 0);
  useEffect(() => {
    if (query && chat.group && !members) void appStore.getState().fetchMembers(chat.id);
  }, [query, chat.group, chat.id, members]);

  const updateQuery = (value: string, at: number) => {
    if (!chat.group) return;
    const q = mentionQueryAt(value, at);
    setQuery((old) => {
      if (old?.query !== q?.query || old?.start !== q?.start) setMentionIndex(0);
      return q;
    });
  };

  const pick = (c: { userId: string; name: string }) => {
    if (!query) return;
    const insert = `@${c.name} `;
    const next = text.slice(0, query.start) + insert + text.slice(caret.current);
    const at = query.start + insert.length;
    mentionMap.current.set(c.name, c.userId);
    setQuery(null);
    setText(next);
    caret.current = at;
    pendingCaret.current = at;
    scheduleDraft(next);
  };

  const onChange = (e: FormEvent<HTMLTextAreaElement>) => {
    const el = e.currentTarget;
    let value = el.value;
    let at = el.selectionStart ?? value.length;
    const composing = (e.nativeEvent as InputEvent).isComposing === true;
    if (!composing && appStore.getState().prefs.convertEmoticons) {
      const converted = convertEmoticonAtCaret(value, at);
      if (converted.text !== value) {
        value = converted.text;
        at = converted.caret;
        pendingCaret.current = at;
      }
    }
    setText(value);
    caret.current = at;
    if (value.trim() && preEdit.current === null) appStore.getState().notifyTyping();
    updateQuery(value, at);
    scheduleDraft(value);
  };

  const send = async () => {
    const s = appStore.getState();
    let body = text.trim();
    const editing = preEdit.current !== null && edited;
    if (!body && (editing || staged === 0)) return;
    if (body && s.prefs.convertEmoticons) body = convertTrailingEmoticon(body);
    const mentions = chat.group && body ? extractMentions(body, mentionMap.current) : undefined;
    if (editing) {
      if (body === (edited.text ?? '')) {
        cancelEdit();
        return;
      }
      const ok = await s.editMessage(chat.id, edited.id, body, mentions);
      if (ok) cancelEdit();
      return;
    }
    if (staged > 0) {
      const ids = s.confirmAttach(body, mentions);
      if (ids.length) setSendingIds((old) => [...old, ...ids]);
    } else {
      s.sendMessage(body, mentions);
    }
    dropDraftTimer();
    s.setDraft(chat.id, '');
    mentionMap.current = new Map();
    setText('');
    setQuery(null);
    caret.current = 0;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (pickerShown && candidates.length > 0) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setMentionIndex((i) => (i + step + candidates.length) % candidates.length);
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        pick(candidates[mentionIndex] ?? candidates[0]);
        return;
      }
    }
    if (e.key === 'Escape') {
      // Handled here, the key stops here: the frame's Escape would also close a panel.
      if (query) {
        e.preventDefault();
        e.stopPropagation();
        setQuery(null);
        return;
      }
      if (preEdit.current !== null) {
        e.preventDefault();
        e.stopPropagation();
        cancelEdit();
        return;
      }
      if (staged > 0) {
        e.preventDefault();
        e.stopPropagation();
        appStore.getState().cancelAttach();
      }
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      if (isComposingKey({ isComposing: e.nativeEvent.isComposing, keyCode: e.keyCode })) return;
      e.preventDefault();
      void send();
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    for (const item of [...(e.clipboardData?.items ?? [])]) {
      if (item.kind !== 'file' || !item.type.startsWith('image/')) continue;
      const file = item.getAsFile();
      if (!file) continue;
      e.preventDefault();
      const name = file.name || t('chat:attach.pastedImageName');
      appStore.getState().queueAttach([new File([file], name, { type: file.type })]);
      return;
    }
  };

  const onEmoji = (emoji: string) => {
    const at = Math.min(caret.current, text.length);
    const next = text.slice(0, at) + emoji + text.slice(at);
    setText(next);
    caret.current = at + emoji.length;
    pendingCaret.current = caret.current;
    scheduleDraft(next);
  };
  const closeEmoji = () => {
    setEmojiOpen(false);
    const el = field.current;
    if (el && document.activeElement !== el) {
      el.focus();
      pendingCaret.current = caret.current;
    }
  };

  const onMic = () => {
    if (callPhase !== 'idle') {
      store.showToast(t('chat:voice.callActive'));
      return;
    }
    setEmojiOpen(false);
    setAttachOpen(false);
    setQuery(null);
    setRecording(true);
  };
  const onMicDenied = () => {
    setRecording(false);
    store.askConfirm({
      title: t('chat:voice.permTitle'),
      body: t('chat:voice.permBody'),
      actionLabel: t('chat:action.openSystemSettings'),
      onConfirm: () =>
        openMicrophoneSettings().catch(() =>
          appStore.getState().showToast(t('chat:voice.openSettingsFailed')),
        ),
    });
  };

  const editing = editOpen && !!edited;
  const active = editing ? !!text.trim() : !!text.trim() || staged > 0;
  const placeholder = editing
    ? t('chat:composer.phEdit')
    : staged > 0
      ? t('chat:composer.phCaption')
      : t('chat:composer.phWrite', { sohbet: chat.name });
  const hint = recording
    ? t('chat:composer.hintRecording')
    : editing
      ? t('chat:composer.hintEdit')
      : staged > 0
        ? t('chat:composer.hintStaged', { count: staged })
        : t('chat:composer.hint', { bahset: chat.group ? t('chat:composer.hintMention') : '' });
  const Recorder = composerMedia.VoiceRecorder;
  const iconButton = {
    width: 34,
    height: 34,
    border: 'none',
    background: 'none',
    cursor: 'pointer',
    color: tokens.text2,
    borderRadius: 8,
  };

  return (
    <div
      className="composer"
      style={{ position: 'relative', borderTop: `1px solid ${tokens.border}`, background: tokens.panel }}
    >
      {editing && (
        <div
          className="editBanner"
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            padding: '6px 14px',
            fontSize: 12,
            color: tokens.text2,
          }}
        >
          <Pencil size={13} />
          <b>{t('chat:composer.editing')}</b>
          <span style={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {clipPreview(edited.text ?? '')}
          </span>
          <button
            type="button"
            aria-label={t('chat:action.cancel')}
            onClick={cancelEdit}
            style={{ ...iconButton, width: 22, height: 22 }}
          >
            <X size={13} />
          </button>
        </div>
      )}
      {replyTo && !editing && (
        <div
          className="replyBanner"
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            padding: '6px 14px',
            fontSize: 12,
            color: tokens.text2,
          }}
        >
          <div style={{ flex: 1, minWidth: 0, borderLeft: `3px solid ${tokens.brand}`, paddingLeft: 8 }}>
            <div style={{ fontWeight: 600 }}>{replyTo.name}</div>
            <div style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {clipPreview(replyTo.text)}
            </div>
          </div>
          <button
            type="button"
            aria-label={t('chat:action.cancel')}
            onClick={() => store.setReplyTo(null)}
            style={{ ...iconButton, width: 22, height: 22 }}
          >
            <X size={13} />
          </button>
        </div>
      )}
      {pickerShown && (
        <div
          className="mentionPicker"
          role="listbox"
          style={{
            position: 'absolute',
            bottom: '100%',
            left: 50,
            width: 280,
            maxHeight: 240,
            overflowY: 'auto',
            background: tokens.surface,
            border: `1px solid ${tokens.border}`,
            borderRadius: 10,
            zIndex: 20,
          }}
        >
          {!members ? (
            <div style={{ padding: 10, fontSize: 12, color: tokens.muted }}>
              {t('chat:mention.loadingMembers')}
            </div>
          ) : (
            candidates.map((c, i) => (
              <div
                key={c.userId}
                role="option"
                aria-selected={i === mentionIndex}
                ref={(el) => {
                  if (el && i === mentionIndex) el.scrollIntoView?.({ block: 'nearest' });
                }}
                onMouseMove={() => setMentionIndex(i)}
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(c);
                }}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 8,
                  padding: '6px 10px',
                  cursor: 'pointer',
                  background: i === mentionIndex ? tokens.rowHover : 'transparent',
                  color: tokens.text,
                }}
              >
                <Avatar t={tokens} size={24} initials={initials(c.name)} />
                <div>
                  <div className="mentionName" style={{ fontSize: 13 }}>
                    {c.name}
                  </div>
                  {c.title && <div style={{ fontSize: 11, color: tokens.muted }}>{c.title}</div>}
                </div>
              </div>
            ))
          )}
        </div>
      )}
      {emojiOpen && !recording && (
        <div style={{ position: 'absolute', bottom: '100%', right: 12, zIndex: 20 }}>
          <EmojiPicker t={tokens} onPick={onEmoji} onClose={closeEmoji} />
        </div>
      )}
      <AttachmentStrip chat={chat} sendingIds={sendingIds} onPrune={setSendingIds} />
      {attachOpen && <AttachMenu onClose={() => setAttachOpen(false)} />}
      {recording && Recorder ? (
        <Recorder
          callActive={callPhase !== 'idle'}
          onSend={({ file, durationMs, waveform }) => store.sendVoice(file, { durationMs, waveform })}
          onClose={() => {
            setRecording(false);
            field.current?.focus();
          }}
          onPermissionDenied={onMicDenied}
          onError={() => store.showToast(t('chat:voice.startFailed'))}
        />
      ) : (
        <div
          className="inputRow"
          style={{ display: 'flex', alignItems: 'flex-end', gap: 4, padding: '8px 10px 4px' }}
        >
          <button
            type="button"
            title={t('chat:attach.buttonTitle')}
            aria-label={t('chat:attach.buttonTitle')}
            aria-expanded={attachOpen}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => setAttachOpen((o) => !o)}
            style={iconButton}
          >
            <Plus
              size={18}
              style={{ transform: attachOpen ? 'rotate(45deg)' : undefined, transition: 'transform 0.15s' }}
            />
          </button>
          <textarea
            ref={field}
            className="composerField"
            rows={1}
            value={text}
            placeholder={placeholder}
            onChange={onChange}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            onSelect={(e) => {
              caret.current = e.currentTarget.selectionStart ?? caret.current;
            }}
            style={{
              flex: 1,
              resize: 'none',
              border: 'none',
              outline: 'none',
              background: tokens.input,
              color: tokens.text,
              borderRadius: 10,
              padding: '8px 12px',
              fontSize: 13.5,
              lineHeight: '19px',
              maxHeight: MAX_FIELD_HEIGHT,
              fontFamily: 'inherit',
            }}
          />
          <button
            type="button"
            title={t('chat:emoji.button')}
            aria-label={t('chat:emoji.picker')}
            aria-expanded={emojiOpen}
            onClick={() => setEmojiOpen((o) => !o)}
            style={iconButton}
          >
            <Smile size={18} />
          </button>
          {!editing && voiceOk && (
            <button
              type="button"
              title={t('chat:voice.record')}
              aria-label={t('chat:voice.record')}
              onClick={onMic}
              style={iconButton}
            >
              <Mic size={18} />
            </button>
          )}
          <button
            type="button"
            className="sendButton"
            title={t('common:send')}
            aria-label={editing ? t('chat:composer.saveEdit') : t('common:send')}
            data-active={active || undefined}
            onClick={() => void send()}
            style={{
              ...iconButton,
              background: active ? tokens.brand : 'transparent',
              color: active ? tokens.onBrand : tokens.muted,
            }}
          >
            {editing ? <Check size={18} /> : <Send size={17} />}
          </button>
        </div>
      )}
      <div className="composerHint" style={{ padding: '0 16px 6px', fontSize: 11, color: tokens.muted }}>
        {hint}
      </div>
    </div>
  );
}

export type { GroupMember };
