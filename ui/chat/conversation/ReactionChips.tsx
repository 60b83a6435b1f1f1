// A bubble's reaction chips, with the pop-up of who reacted, fetched once per reaction signature.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { MessageView } from '../../resources/presenters';
import { useTheme } from '../../resources/theme';
import { appStore } from '../../store';
import { fetchReactionNames } from '../shared/services';
import { reactionSignature } from './bubbleRules';
import { tipProps } from '../../resources/components';

interface Reactor {
  emoji: string;
  userId?: string;
  name?: string;
}

export interface ReactionChipsProps {
  message: MessageView;
  incoming: boolean;
  convId: string;
}

export function ReactionChips({ message, incoming, convId }: ReactionChipsProps) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const [open, setOpen] = useState<string | null>(null);
  const [list, setList] = useState<Reactor[] | null>(null);
  const fetched = useRef<string | null>(null);
  const reactions = message.reactions ?? [];
  if (reactions.length === 0) return null;

  const hover = (emoji: string) => {
    setOpen(emoji);
    const sig = reactionSignature(reactions);
    if (fetched.current === sig) return;
    fetched.current = sig;
    setList(null);
    fetchReactionNames(convId, message.id)
      .then((page) => {
        if (fetched.current !== sig) return;
        const items = Array.isArray(page?.items) ? (page.items as unknown as Reactor[]) : [];
        setList(items);
      })
      .catch(() => {
        // Forgotten, so the next hover asks again.
        if (fetched.current === sig) fetched.current = null;
      });
  };

  const names = open && list ? list.filter((r) => r.emoji === open).map((r) => r.name ?? '') : null;
  return (
    <div
      className="reactionChips"
      onMouseLeave={() => setOpen(null)}
      style={{ display: 'flex', flexWrap: 'wrap', gap: 4, marginTop: 4, position: 'relative' }}
    >
      {reactions.map((r) => (
        <button
          key={r.emoji}
          type="button"
          className="reactionChip"
          {...tipProps(t('chat:reaction.toggle'))}
          aria-pressed={r.mine}
          onMouseEnter={() => hover(r.emoji)}
          onClick={(e) => {
            e.stopPropagation();
            void appStore.getState().reactToMessage(convId, message.id, r.emoji);
          }}
          style={{
            border: `1px solid ${r.mine ? tokens.brand : tokens.border}`,
            background: r.mine ? tokens.brandSubtle : incoming ? tokens.surface : 'rgba(255,255,255,0.15)',
            color: incoming ? tokens.text : tokens.sentText,
            borderRadius: 12,
            padding: '1px 7px',
            fontSize: 12,
            cursor: 'pointer',
          }}
        >
          {r.count > 1 ? `${r.emoji} ${String(r.count)}` : r.emoji}
        </button>
      ))}
      {open && (
        <div
          className="reactionNames"
          role="tooltip"
          style={{
            position: 'absolute',
            bottom: '100%',
            left: 0,
            zIndex: 30,
            background: tokens.surface,
            color: tokens.text,
            border: `1px solid ${tokens.border}`,
            borderRadius: 8,
            padding: '6px 10px',
            fontSize: 12,
            whiteSpace: 'pre-line',
            minWidth: 80,
          }}
        >
          <div style={{ fontSize: 16 }}>{open}</div>
          {names === null ? t('common:loading') : names.length === 0 ? '—' : names.join('\n')}
        </div>
      )}
    </div>
  );
}
