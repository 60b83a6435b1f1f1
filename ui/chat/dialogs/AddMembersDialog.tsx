// Add people to the selected group, with how much of its history they see.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, DialogHeader, Modal, useEscape } from '../../resources/components';
import { useTheme } from '../../resources/theme';
import { appStore, useAppStore } from '../../store';
import type { GroupMember } from '../../store';
import {
  GROUP_HISTORY_OPTIONS,
  groupHistoryDefault,
  groupHistoryLabel,
  type GroupHistory,
} from '../../store/slices/groups';
import { filterByName, toggleId } from './filters';
import { Footer, PickRow, ScrollList, SearchField, SectionHeading, upperUi } from './parts';

const NO_MEMBERS: GroupMember[] = [];

export function AddMembersDialog() {
  const sel = useAppStore((s) => s.sel);
  return sel ? <AddMembersBody convId={sel} /> : null;
}

function AddMembersBody({ convId }: { convId: string }) {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const members = useAppStore((s) => s.groupMembers[convId] ?? NO_MEMBERS);
  const directory = useAppStore((s) => s.directory);
  const tenant = useAppStore((s) => s.tenant);
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  const [history, setHistory] = useState<GroupHistory>(() => groupHistoryDefault(tenant?.policies));
  const [running, setRunning] = useState(false);
  const close = () => appStore.getState().openDialog(null);
  useEscape(close);

  const people = useMemo(() => {
    const inGroup = new Set(members.map((m) => m.userId));
    return filterByName(
      directory.filter((p) => !inGroup.has(p.userId)),
      query,
    );
  }, [members, directory, query]);

  const add = async () => {
    if (!chosen.length || running) return;
    setRunning(true);
    try {
      await appStore.getState().addGroupMembers(convId, chosen, history);
    } catch {
      // The store closes the dialog on success; a refusal leaves the choice for another try.
      setRunning(false);
    }
  };

  return (
    <Modal t={tk} w={480} onClose={close}>
      <DialogHeader
        t={tk}
        title={t('common:addMembers.title') + (chosen.length ? ` · ${chosen.length}` : '')}
        onClose={close}
      />
      <SearchField
        t={tk}
        value={query}
        onChange={setQuery}
        placeholder={t('chat:directory.searchPlaceholder')}
      />
      <ScrollList>
        {people.map((p) => (
          <PickRow
            key={p.userId}
            t={tk}
            qa="add-person"
            userId={p.userId}
            name={p.name}
            sub={p.title}
            initials={p.initials}
            avatar={p.avatarUrl}
            checked={chosen.includes(p.userId)}
            onClick={() => setChosen((c) => toggleId(c, p.userId))}
          />
        ))}
        {people.length === 0 && (
          <div style={{ padding: 16, fontSize: 13, color: tk.muted }}>{t('common:addMembers.empty')}</div>
        )}
      </ScrollList>
      <SectionHeading t={tk}>{upperUi(t('common:addMembers.historyHeading'))}</SectionHeading>
      <div role="radiogroup" style={{ display: 'flex', flexWrap: 'wrap', gap: 10, padding: '0 16px 10px' }}>
        {GROUP_HISTORY_OPTIONS.map((o) => (
          <label
            key={o}
            style={{ display: 'inline-flex', alignItems: 'center', gap: 5, fontSize: 12.5, color: tk.text }}
          >
            <input
              type="radio"
              name="group-history"
              value={o}
              checked={history === o}
              onChange={() => setHistory(o)}
            />
            {groupHistoryLabel(o)}
          </label>
        ))}
      </div>
      <Footer t={tk}>
        <Button
          t={tk}
          label={running ? t('common:addMembers.adding') : t('common:add')}
          disabled={!chosen.length || running}
          onClick={() => void add()}
        />
      </Footer>
    </Modal>
  );
}
