// The input area of the selected conversation: its layout and the send path. The draft, the
// @-mention picker, edit mode and the banners live beside it; here are emoticons, the emoji
// picker, pasted images, staged attachments, voice and the typing signal.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type FormEvent,
  type KeyboardEvent,
} from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Mic, Plus, Send, Smile } from 'lucide-react';
import { tipProps } from '../../resources/components';
import { EmojiPicker } from '../../resources/emoji/EmojiPicker';
import type { ChatItem, MessageView } from '../../resources/presenters';
import { useTheme } from '../../resources/theme';
import { appStore, useAppStore, type GroupMember } from '../../store';
import { openMicrophoneSettings } from '../shared/services';
import { AttachMenu } from './AttachMenu';
import { AttachmentStrip } from './AttachmentStrip';
import { EditBanner, ReplyBanner } from './ComposerBanners';
import { composerMedia, knownVoiceSupport, whenVoiceSupportKnown } from './composerMedia';
import { iconButtonStyle } from './composerStyle';
import { convertEmoticonAtCaret, convertTrailingEmoticon } from './emoticons';
import { extractMentions } from './mentions';
import { useComposerDraft } from './useComposerDraft';
import { useEditMode } from './useEditMode';
import { MentionList, useMentionMembers, useMentionPicker } from './useMentionPicker';

export { DRAFT_DELAY_MS } from './useComposerDraft';
export const MAX_FIELD_HEIGHT = 120;

const NO_MSGS: MessageView[] = [];

function fitHeight(el: HTMLTextAreaElement | null) {
  if (!el) return;
  el.style.height = 'auto';
  el.style.height = `${String(Math.min(el.scrollHeight, MAX_FIELD_HEIGHT))}px`;
}

/** WebKit sends the Enter that commits a composition after `compositionend`, with keyCode 229. */
export function isComposingKey(e: { isComposing?: boolean; keyCode?: number }): boolean {
  return e.isComposing === true || e.keyCode === 229;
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

  const [attachOpen, setAttachOpen] = useState(false);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [recording, setRecording] = useState(false);
  const [voiceOk, setVoiceOk] = useState(() => knownVoiceSupport() ?? false);
  useEffect(() => whenVoiceSupportKnown(setVoiceOk), []);
  const field = useRef<HTMLTextAreaElement>(null);

  const draft = useComposerDraft(chat.id);
  const { text, setText, caret, pendingCaret, aside, put, scheduleDraft } = draft;
  const picker = useMentionPicker(chat, members, me?.userId, draft);
  const { edited, editOpen, cancelEdit, saveEdit } = useEditMode({
    chatId: chat.id,
    editingMsg,
    msgs,
    draft,
    picker,
    field,
    closeRecorder: () => setRecording(false),
  });

  // A conversation opens with the panels closed and none of the uploads sent from another.
  useLayoutEffect(() => {
    setAttachOpen(false);
    setEmojiOpen(false);
    setRecording(false);
  }, [chat.id]);

  // After every render: the caret where a change put it, and the field's height for its text.
  useLayoutEffect(() => {
    const el = field.current;
    if (el && pendingCaret.current !== null) {
      el.setSelectionRange(pendingCaret.current, pendingCaret.current);
      pendingCaret.current = null;
    }
    fitHeight(el);
  });

  useEffect(() => {
    if (replyTo) field.current?.focus();
  }, [replyTo]);
  const stagedBefore = useRef(staged);
  useEffect(() => {
    if (staged > stagedBefore.current) field.current?.focus();
    stagedBefore.current = staged;
  }, [staged]);
  // After edit mode's effects: on a conversation change a stale edit is dropped before the
  // members are asked for.
  useMentionMembers(chat, picker.query, members);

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
    if (value.trim() && aside.current === null) appStore.getState().notifyTyping();
    picker.follow(value, at);
    scheduleDraft(value);
  };

  const send = async () => {
    const s = appStore.getState();
    let body = text.trim();
    const editing = aside.current !== null && edited;
    if (!body && (editing || staged === 0)) return;
    if (body && s.prefs.convertEmoticons) body = convertTrailingEmoticon(body);
    const mentions = chat.group && body ? extractMentions(body, picker.map.current) : undefined;
    if (editing) {
      await saveEdit(body, mentions);
      return;
    }
    if (staged > 0) {
      s.confirmAttach(body, mentions);
    } else {
      s.sendMessage(body, mentions);
    }
    draft.dropDraftTimer();
    s.setDraft(chat.id, '');
    picker.map.current = new Map();
    setText('');
    picker.close();
    caret.current = 0;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (picker.onKeyDown(e)) return;
    if (e.key === 'Escape') {
      // Handled here, the key stops here: the frame's Escape would also close a panel.
      if (aside.current !== null) {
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
    put(next, at + emoji.length);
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
    picker.close();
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
  const iconButton = iconButtonStyle(tokens);

  return (
    <div
      className="composer"
      style={{ position: 'relative', borderTop: `1px solid ${tokens.border}`, background: tokens.panel }}
    >
      {editing && <EditBanner t={tokens} text={edited.text ?? ''} onCancel={cancelEdit} />}
      {replyTo && !editing && (
        <ReplyBanner t={tokens} reply={replyTo} onCancel={() => store.setReplyTo(null)} />
      )}
      {picker.shown && <MentionList t={tokens} picker={picker} />}
      {emojiOpen && !recording && (
        <div style={{ position: 'absolute', bottom: '100%', right: 12, zIndex: 20 }}>
          <EmojiPicker t={tokens} onPick={onEmoji} onClose={closeEmoji} />
        </div>
      )}
      <AttachmentStrip chat={chat} />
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
            {...tipProps(t('chat:attach.buttonTitle'))}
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
            {...tipProps(t('chat:emoji.button'))}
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
              {...tipProps(t('chat:voice.record'))}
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
            {...tipProps(t('common:send'))}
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
