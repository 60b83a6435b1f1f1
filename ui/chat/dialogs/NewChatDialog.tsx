// New chat or group: pick a person, or choose members and name a group.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Bookmark, Users, X } from 'lucide-react';
import { Avatar, Button, DialogHeader, Modal, useEscape } from '../../resources/components';
import { buttonProps } from '../../resources/components/keyboard';
import { firstWord } from '../../resources/presenters';
import { upperTr } from '../../resources/text';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { appStore, deps, useAppStore } from '../../store';
import { filterByName, toggleId } from './filters';
import { PickRow, ScrollList, SearchField, SectionHeading, upperUi } from './parts';

type Step = 'pick' | 'members' | 'info';

/** The failure line: the server's own message for a refused request, else the fixed text. */
export function groupCreateError(err: unknown, fallback: string): string {
  return deps.isApiError(err) && err.status > 0 && err.message ? err.message : fallback;
}

export function NewChatDialog() {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const directory = useAppStore((s) => s.directory);
  const me = useAppStore((s) => s.me);
  const selfDmUnavailable = useAppStore((s) => s.selfDmUnavailable);
  const [step, setStep] = useState<Step>('pick');
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  const [name, setName] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const store = appStore.getState();
  const close = () => store.openDialog(null);
  useEscape(close);

  const people = useMemo(
    () =>
      filterByName(
        directory.filter((p) => p.userId !== me?.userId),
        query,
      ),
    [directory, me?.userId, query],
  );
  const byId = useMemo(() => new Map(directory.map((p) => [p.userId, p])), [directory]);
  const chosenPeople = chosen.map((id) => byId.get(id)).filter((p) => !!p);

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || running) return;
    setRunning(true);
    setError(null);
    try {
      await appStore.getState().createGroup(trimmed, chosen);
    } catch (err) {
      setError(groupCreateError(err, t('errors:groupCreateFailed')));
      setRunning(false);
    }
  };

  let title: string;
  let back: (() => void) | undefined;
  if (step === 'pick') title = t('common:newGroup.newChat');
  else if (step === 'members') {
    title = t('common:newGroup.pickMembers') + (chosen.length ? ` · ${chosen.length}` : '');
    back = () => setStep('pick');
  } else {
    title = t('common:newGroup.groupInfo');
    back = () => setStep('members');
  }

  const search = (
    <SearchField
      t={tk}
      value={query}
      onChange={setQuery}
      placeholder={t('chat:directory.searchPlaceholder')}
    />
  );
  const empty = (
    <div style={{ padding: 16, fontSize: 13, color: tk.muted }}>{t('common:newGroup.emptyDirectory')}</div>
  );

  let body;
  if (step === 'pick') {
    body = (
      <>
        {search}
        <ScrollList>
          <PickRow
            t={tk}
            qa="newchat-group"
            name={t('common:newGroup.newGroup')}
            initials=""
            group
            onClick={() => {
              setQuery('');
              setStep('members');
            }}
          />
          {me && !selfDmUnavailable && (
            <div
              {...buttonProps(() => void store.openSelfChat(), t('common:newGroup.selfNoteTitle'))}
              onClick={() => void store.openSelfChat()}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 10,
                padding: '7px 16px',
                cursor: 'pointer',
              }}
            >
              {me.avatarUrl ? (
                <Avatar t={tk} size={34} uri={me.avatarUrl} />
              ) : (
                <span
                  style={{
                    width: 34,
                    height: 34,
                    borderRadius: 17,
                    background: tk.brandSubtle,
                    display: 'flex',
                    alignItems: 'center',
                    justifyContent: 'center',
                  }}
                >
                  <Bookmark size={16} color={tk.brand} />
                </span>
              )}
              <div>
                <div style={{ fontSize: 13.5, color: tk.text }}>{t('common:newGroup.selfNoteTitle')}</div>
                <div style={{ fontSize: 12, color: tk.text2 }}>{t('common:newGroup.selfNoteSub')}</div>
              </div>
            </div>
          )}
          {people.map((p) => (
            <PickRow
              key={p.userId}
              t={tk}
              userId={p.userId}
              name={p.name}
              sub={p.title}
              initials={p.initials}
              avatar={p.avatarUrl}
              onClick={() => void store.openChatWithPerson(p.userId)}
            />
          ))}
          {people.length === 0 && empty}
        </ScrollList>
      </>
    );
  } else if (step === 'members') {
    body = (
      <>
        {chosenPeople.length > 0 && (
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, padding: '10px 16px 0' }}>
            {chosenPeople.map((p) => (
              <span
                key={p.userId}
                data-qa="chip"
                style={{
                  display: 'inline-flex',
                  alignItems: 'center',
                  gap: 5,
                  padding: '3px 8px',
                  borderRadius: 12,
                  background: tk.brandSubtle,
                  color: tk.text,
                  fontSize: 12.5,
                }}
              >
                <Avatar t={tk} size={18} initials={p.initials} />
                {firstWord(p.name)}
                <span
                  {...buttonProps(() => setChosen((c) => toggleId(c, p.userId)), t('common:close'))}
                  onClick={() => setChosen((c) => toggleId(c, p.userId))}
                  style={{ display: 'flex', cursor: 'pointer' }}
                >
                  <X size={12} />
                </span>
              </span>
            ))}
          </div>
        )}
        {search}
        <ScrollList>
          {people.map((p) => (
            <PickRow
              key={p.userId}
              t={tk}
              userId={p.userId}
              name={p.name}
              sub={p.title}
              initials={p.initials}
              avatar={p.avatarUrl}
              checked={chosen.includes(p.userId)}
              onClick={() => setChosen((c) => toggleId(c, p.userId))}
            />
          ))}
          {people.length === 0 && empty}
        </ScrollList>
        <div
          style={{
            display: 'flex',
            justifyContent: 'flex-end',
            padding: '12px 16px',
            borderTop: `0.5px solid ${tk.border}`,
          }}
        >
          <Button
            t={tk}
            label={t('common:next')}
            disabled={chosen.length === 0}
            onClick={() => setStep('info')}
          />
        </div>
      </>
    );
  } else {
    const trimmed = name.trim();
    body = (
      <>
        <div style={{ display: 'flex', alignItems: 'center', gap: 14, padding: '16px 16px 8px' }}>
          <span
            data-qa="group-preview"
            style={{
              width: 52,
              height: 52,
              borderRadius: 26,
              background: tk.brandSubtle,
              color: tk.brand,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              fontSize: 18,
              fontWeight: 600,
              flexShrink: 0,
            }}
          >
            {trimmed ? upperTr(Array.from(trimmed).slice(0, 2).join('')) : <Users size={22} />}
          </span>
          <label
            style={{
              flex: 1,
              minWidth: 0,
              display: 'flex',
              flexDirection: 'column',
              gap: 4,
              fontSize: 12,
              color: tk.text2,
            }}
          >
            {t('common:newGroup.groupNameLabel')}
            <input
              autoFocus
              value={name}
              placeholder={t('common:newGroup.groupNamePlaceholder')}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void create();
              }}
              style={{
                height: 34,
                borderRadius: 8,
                border: `0.5px solid ${tk.border}`,
                background: tk.input,
                color: tk.text,
                padding: '0 10px',
                fontSize: 14,
                fontFamily: FONT_STACK,
                outline: 'none',
              }}
            />
          </label>
        </div>
        <SectionHeading t={tk}>
          {upperUi(t('common:membersLabel'))} · {chosen.length + 1}
        </SectionHeading>
        <ScrollList>
          <div style={{ padding: '4px 16px', fontSize: 13, color: tk.text }}>{t('common:newGroup.you')}</div>
          {chosenPeople.map((p) => (
            <div key={p.userId} style={{ padding: '4px 16px', fontSize: 13, color: tk.text }}>
              {firstWord(p.name)}
            </div>
          ))}
        </ScrollList>
        {error && (
          <div
            role="alert"
            data-qa="group-error"
            style={{ padding: '0 16px 8px', fontSize: 12.5, color: tk.danger }}
          >
            {error}
          </div>
        )}
        <div
          style={{
            display: 'flex',
            justifyContent: 'flex-end',
            padding: '12px 16px',
            borderTop: `0.5px solid ${tk.border}`,
          }}
        >
          <Button
            t={tk}
            label={
              running
                ? t('common:newGroup.creating')
                : error
                  ? t('common:tryAgain')
                  : t('common:newGroup.create')
            }
            disabled={!trimmed || running}
            onClick={() => void create()}
          />
        </div>
      </>
    );
  }

  return (
    <Modal t={tk} w={480} onClose={close}>
      <DialogHeader t={tk} title={title} onBack={back} onClose={close} />
      {body}
    </Modal>
  );
}
