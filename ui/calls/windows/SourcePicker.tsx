// The call window's own picker of what to share, for the shell's native engine, which has none:
// the screens first ("Screen 1", "Screen 2", ...), then the windows by their titles, each with
// its picture as it looks now. The engine asks it through the window's registered picker and
// gets the chosen source, or null when the user cancels.
import { useEffect, useState, type ReactNode } from 'react';
import { AppWindow, Monitor } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { CALL_COLORS as C } from '../../resources/theme/palette';
import { tipProps } from '../../resources/components/tooltips';
import { setDisplaySourcePicker, type DisplaySource } from '../engine/browser';

const THUMB_W = 160;
const THUMB_H = 90;

function SourceTile(props: {
  source: DisplaySource;
  label: string;
  detail?: string;
  selected: boolean;
  onSelect: () => void;
  onShare: () => void;
}) {
  const { source } = props;
  const Icon = source.kind === 'screen' ? Monitor : AppWindow;
  return (
    <button
      type="button"
      role="option"
      aria-selected={props.selected}
      {...tipProps(props.label)}
      data-source={source.id}
      onClick={props.onSelect}
      onDoubleClick={props.onShare}
      style={{
        width: THUMB_W + 12,
        padding: 6,
        borderRadius: 8,
        border: `2px solid ${props.selected ? C.accept : C.border}`,
        background: props.selected ? C.ctrl : 'transparent',
        color: C.text,
        cursor: 'pointer',
        display: 'flex',
        flexDirection: 'column',
        gap: 4,
        textAlign: 'left',
      }}
    >
      <div
        style={{
          width: THUMB_W,
          height: THUMB_H,
          borderRadius: 4,
          background: C.win,
          display: 'grid',
          placeItems: 'center',
          overflow: 'hidden',
        }}
      >
        {source.thumbnail ? (
          <img
            src={source.thumbnail}
            alt=""
            draggable={false}
            style={{ maxWidth: '100%', maxHeight: '100%', objectFit: 'contain' }}
          />
        ) : (
          <Icon size={28} aria-hidden color={C.dim} />
        )}
      </div>
      <span style={{ fontSize: 12, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {props.label}
      </span>
      {props.detail && <span style={{ fontSize: 11, color: C.dim }}>{props.detail}</span>}
    </button>
  );
}

export function SourcePicker(props: {
  sources: DisplaySource[];
  onAnswer: (s: DisplaySource | null) => void;
}) {
  const { t } = useTranslation('calls');
  const screens = props.sources.filter((s) => s.kind === 'screen');
  const windows = props.sources.filter((s) => s.kind === 'window');
  const [chosen, setChosen] = useState<string | null>(() => screens[0]?.id ?? windows[0]?.id ?? null);
  const { onAnswer } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onAnswer(null);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onAnswer]);
  const share = (id: string | null) => {
    const s = props.sources.find((x) => x.id === id);
    if (s) onAnswer(s);
  };
  const tile = (s: DisplaySource, label: string, detail?: string) => (
    <SourceTile
      key={s.id}
      source={s}
      label={label}
      detail={detail}
      selected={s.id === chosen}
      onSelect={() => setChosen(s.id)}
      onShare={() => share(s.id)}
    />
  );
  const section = (kind: DisplaySource['kind'], items: ReactNode[]) =>
    items.length > 0 && (
      <div
        role="listbox"
        data-kind={kind}
        style={{
          display: 'flex',
          flexWrap: 'wrap',
          gap: 8,
          padding: '10px 0',
          borderTop: `1px solid ${C.border}`,
        }}
      >
        {items}
      </div>
    );
  return (
    <div
      role="dialog"
      aria-label={t('screen.pickerTitle')}
      data-testid="source-picker"
      style={{
        position: 'absolute',
        inset: '8% 6%',
        background: C.popover,
        border: `1px solid ${C.border}`,
        padding: 14,
        borderRadius: 10,
        zIndex: 6,
        display: 'flex',
        flexDirection: 'column',
        minHeight: 0,
      }}
    >
      <div style={{ fontWeight: 600, marginBottom: 10 }}>{t('screen.pickerTitle')}</div>
      <div style={{ flex: 1, overflowY: 'auto', minHeight: 0 }}>
        {section(
          'screen',
          screens.map((s, i) => tile(s, t('screen.pickerScreen', { sayi: i + 1 }), s.title || undefined)),
        )}
        {section(
          'window',
          windows.map((s) => tile(s, s.title || t('screen.pickerWindow'))),
        )}
      </div>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end', marginTop: 10 }}>
        <button type="button" onClick={() => onAnswer(null)}>
          {t('screen.promptCancel')}
        </button>
        <button type="button" disabled={chosen === null} onClick={() => share(chosen)}>
          {t('screen.pickerShare')}
        </button>
      </div>
    </div>
  );
}

/**
 * Registers this window's picker with the media engine while mounted and answers what to draw:
 * the picker while the engine waits for a choice. Unmounting answers an open question with null.
 */
export function useSourcePicker(): ReactNode {
  const [ask, setAsk] = useState<{
    sources: DisplaySource[];
    answer: (s: DisplaySource | null) => void;
  } | null>(null);
  useEffect(() => {
    let open: ((s: DisplaySource | null) => void) | null = null;
    const remove = setDisplaySourcePicker(
      (sources) =>
        new Promise((resolve) => {
          open?.(null); // a question still open is cancelled by the next one
          const answer = (s: DisplaySource | null) => {
            if (open !== answer) return;
            open = null;
            setAsk(null);
            resolve(s);
          };
          open = answer;
          setAsk({ sources, answer });
        }),
    );
    return () => {
      remove();
      open?.(null);
    };
  }, []);
  return ask && <SourcePicker sources={ask.sources} onAnswer={ask.answer} />;
}
