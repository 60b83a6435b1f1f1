// Forward a message to any number of conversations and people.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FileText } from 'lucide-react';
import { Button, DialogHeader, Modal, useEscape } from '../../resources/components';
import { clipPreview } from '../../resources/previewText';
import { useTheme } from '../../resources/theme';
import { appStore, useAppStore, useAvatarMap } from '../../store';
import { chatAvatarUrl } from '../../store/model/chats';
import { filterByName, toggleId } from './filters';
import { Footer, PickRow, ScrollList, SearchField, SectionHeading, upperUi } from './parts';

/**
 * Makes the direct conversations of the chosen people (all at once; a failed one is dropped,
 * the store says why) and hands them with the chosen conversations to the forward.
 */
export async function forwardToTargets(
  convIds: readonly string[],
  personIds: readonly string[],
): Promise<void> {
  const store = appStore.getState();
  const made = await Promise.all(personIds.map((id) => store.ensureChatWithPerson(id).catch(() => null)));
  const targets = [...convIds];
  for (const id of made) if (id && !targets.includes(id)) targets.push(id);
  if (targets.length) appStore.getState().forwardTo(targets);
}

export function ForwardDialog() {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const chats = useAppStore((s) => s.chats);
  const directory = useAppStore((s) => s.directory);
  const payload = useAppStore((s) => s.forwardPayload);
  const me = useAppStore((s) => s.me);
  const avatars = useAvatarMap();
  const [query, setQuery] = useState('');
  const [convIds, setConvIds] = useState<string[]>([]);
  const [personIds, setPersonIds] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const close = () => appStore.getState().openDialog(null);
  useEscape(close);

  const avatarMap = useMemo(() => new Map(Object.entries(avatars)), [avatars]);
  const shownChats = useMemo(() => filterByName(chats, query), [chats, query]);
  const people = useMemo(() => {
    const withChat = new Set(chats.filter((c) => !c.group && c.peerUserId).map((c) => c.peerUserId));
    return filterByName(
      directory.filter((p) => !withChat.has(p.userId) && p.userId !== me?.userId),
      query,
    );
  }, [chats, directory, me?.userId, query]);

  const count = convIds.length + personIds.length;
  const send = async () => {
    if (!count || running) return;
    setRunning(true);
    try {
      await forwardToTargets(convIds, personIds);
    } finally {
      setRunning(false);
    }
  };

  return (
    <Modal t={tk} w={480} onClose={close}>
      <DialogHeader t={tk} title={t('common:forward.title')} onClose={close} />
      <SearchField
        t={tk}
        value={query}
        onChange={setQuery}
        placeholder={t('common:forward.searchPlaceholder')}
      />
      <ScrollList>
        {shownChats.map((c) => (
          <PickRow
            key={c.id}
            t={tk}
            qa="forward-chat"
            name={c.name}
            userId={c.group ? undefined : c.peerUserId}
            group={c.group}
            initials={c.initials}
            avatar={chatAvatarUrl(c, avatarMap, me)}
            sub={c.group ? t('common:groupMembersCount', { uye: c.members ?? '—' }) : c.title}
            checked={convIds.includes(c.id)}
            onClick={() => setConvIds((l) => toggleId(l, c.id))}
          />
        ))}
        {people.length > 0 && (
          <>
            <SectionHeading t={tk}>{upperUi(t('common:forward.directoryHeading'))}</SectionHeading>
            {people.map((p) => (
              <PickRow
                key={p.userId}
                t={tk}
                qa="forward-person"
                name={p.name}
                userId={p.userId}
                initials={p.initials}
                avatar={p.avatarUrl}
                sub={p.title}
                checked={personIds.includes(p.userId)}
                onClick={() => setPersonIds((l) => toggleId(l, p.userId))}
              />
            ))}
          </>
        )}
      </ScrollList>
      <Footer t={tk}>
        <FileText size={15} color={tk.muted} />
        <div
          style={{
            flex: 1,
            minWidth: 0,
            fontSize: 12.5,
            color: tk.text2,
            overflow: 'hidden',
            whiteSpace: 'nowrap',
            textOverflow: 'ellipsis',
          }}
        >
          <span style={{ color: tk.text }}>{clipPreview(payload?.label ?? '')}</span>
          {' · '}
          <span data-qa="forward-count">
            {count ? t('common:forward.targetCount', { count }) : t('common:forward.targetPrompt')}
          </span>
        </div>
        <Button
          t={tk}
          label={running ? t('common:sending') : t('common:send')}
          disabled={!count || running}
          onClick={() => void send()}
        />
      </Footer>
    </Modal>
  );
}
