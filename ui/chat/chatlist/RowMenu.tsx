// The context menu of a chat-list row; "Mute" turns the menu into the choice of how long.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { PopoverMenu, type Point } from '../../resources/components';
import type { ChatItem } from '../../resources/presenters';
import { translate } from '../../resources/i18n';
import { useTheme } from '../../resources/theme';
import { appStore, isConversationMuted } from '../../store';
import type { MuteChoice } from '../../store/types';
import { chatLink } from '../../app/deeplinks';

/** Writes the conversation's deep link to the clipboard and says how it went. */
export async function copyChatLink(convId: string): Promise<void> {
  const { showToast } = appStore.getState();
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(chatLink(convId));
    showToast(translate('chat:toast.copyLinkOk'), { kind: 'ok' });
  } catch {
    showToast(translate('chat:toast.copyLinkFailed'), { kind: 'error' });
  }
}

export function RowMenu({ chat, pos, onClose }: { chat: ChatItem; pos: Point; onClose: () => void }) {
  const { t: tr } = useTranslation();
  const { t } = useTheme();
  const [choosingMute, setChoosingMute] = useState(false);
  const s = appStore.getState();
  const id = chat.id;
  const run = (fn: () => unknown) => () => {
    onClose();
    void fn();
  };
  const item = (key: string, label: string, onClick: () => void, danger = false) => (
    <button
      key={key}
      type="button"
      role="menuitem"
      data-item={key}
      onClick={onClick}
      style={{
        display: 'block',
        width: '100%',
        textAlign: 'left',
        padding: '7px 10px',
        border: 'none',
        borderRadius: 7,
        background: 'none',
        cursor: 'pointer',
        fontSize: 13,
        color: danger ? t.danger : t.text,
      }}
    >
      {label}
    </button>
  );
  const askDelete = () =>
    s.askConfirm({
      title: tr('chat:list.deleteTitle'),
      body: tr(chat.group ? 'chat:list.deleteBodyGroup' : 'chat:list.deleteBody', { ad: chat.name }),
      actionLabel: tr('chat:list.deleteAction'),
      onConfirm: () => appStore.getState().deleteChat(id),
    });
  const copy = () => copyChatLink(id);

  if (choosingMute) {
    const choice = (key: MuteChoice, label: string) =>
      item(
        key,
        tr(label),
        run(() => appStore.getState().setMuteDuration(id, key)),
      );
    return (
      <PopoverMenu t={t} pos={pos} onClose={onClose} minWidth={210}>
        <div style={{ padding: '6px 10px', fontSize: 12, color: t.muted }}>{tr('chat:list.muteHow')}</div>
        {choice('8h', 'chat:list.mute8h')}
        {choice('1w', 'chat:list.mute1w')}
        {choice('forever', 'chat:list.muteForever')}
      </PopoverMenu>
    );
  }

  if (chat.archived) {
    return (
      <PopoverMenu t={t} pos={pos} onClose={onClose} minWidth={210}>
        {item(
          'unarchive',
          tr('chat:list.unarchive'),
          run(() => s.setArchived(id, false)),
        )}
        {item('copyLink', tr('chat:list.copyLink'), run(copy))}
        {item('delete', tr('chat:list.deleteAction'), run(askDelete), true)}
      </PopoverMenu>
    );
  }

  const unread = (chat.unread ?? 0) > 0 || !!chat.markedUnread;
  return (
    <PopoverMenu t={t} pos={pos} onClose={onClose} minWidth={210}>
      {unread
        ? item(
            'markRead',
            tr('chat:list.markRead'),
            run(() => s.markChatRead(id)),
          )
        : item(
            'markUnread',
            tr('chat:list.markUnread'),
            run(() => s.markUnread(id)),
          )}
      {item(
        chat.pinned ? 'unpin' : 'pin',
        tr(chat.pinned ? 'chat:list.unpin' : 'chat:list.pin'),
        run(() => s.togglePin(id)),
      )}
      {item(
        chat.favorite ? 'removeFavorite' : 'addFavorite',
        tr(chat.favorite ? 'chat:list.removeFavorite' : 'chat:list.addFavorite'),
        run(() => s.toggleFavorite(id)),
      )}
      {isConversationMuted(chat)
        ? item(
            'unmute',
            tr('chat:list.unmute'),
            run(() => s.setMuteDuration(id, 'off')),
          )
        : item('mute', tr('chat:list.mute'), () => setChoosingMute(true))}
      {item(
        'archive',
        tr('chat:list.archive'),
        run(() => s.setArchived(id, true)),
      )}
      {item('copyLink', tr('chat:list.copyLink'), run(copy))}
      {item('delete', tr('chat:list.deleteAction'), run(askDelete), true)}
    </PopoverMenu>
  );
}
