// A voice message in the message list: play and pause from the media cache, the waveform with
// its played part, the remaining time, and the speed button shared by every voice message.
import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2, Pause, Play, RotateCcw } from 'lucide-react';
import { useTheme } from '../resources/theme';
import { getFileUrl } from './urls';
import { WaveformBars } from './WaveformBars';
import {
  VOICE_MIME,
  cycleVoiceRate,
  openVoiceAudio,
  playVoiceAudio,
  stopVoiceAudio,
  subscribeVoiceRate,
  voicePlaybackRate,
  voiceTimeText,
} from './voice';
import { tipProps } from '../resources/components';
import { CancelUpload } from './CancelUpload';

export interface VoiceBubbleProps {
  voice: {
    fileId?: string;
    mime?: string;
    durationMs?: number;
    waveform?: number[];
    failed?: boolean;
    progress?: number;
  };
  isIn: boolean;
  uploading: boolean;
  onRetry?: () => void;
  /** Takes the message back while it is on its way (uploading or waiting for the connection). */
  onCancel?: () => void;
}

export const voiceBubbleDeps = { getFileUrl };

export function VoiceBubble({ voice, isIn, uploading, onRetry, onCancel }: VoiceBubbleProps) {
  const { t } = useTranslation(['chat']);
  const { t: tokens } = useTheme();
  const rate = useSyncExternalStore(subscribeVoiceRate, voicePlaybackRate);
  const [loading, setLoading] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [pos, setPos] = useState(0);
  const [elementMs, setElementMs] = useState<number | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const live = useRef(true);
  const failed = !!voice.failed;
  const totalMs = elementMs ?? voice.durationMs ?? 0;

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      const a = audio.current;
      if (a) {
        stopVoiceAudio(a);
        a.removeAttribute('src');
        audio.current = null;
      }
    };
  }, []);

  const startPlaying = (a: HTMLAudioElement) => {
    a.playbackRate = voicePlaybackRate();
    playVoiceAudio(a, () => setPlaying(false));
  };

  const press = () => {
    if (uploading || failed || !voice.fileId || loading) return;
    const a = audio.current;
    if (a) {
      if (!a.paused) a.pause();
      else startPlaying(a);
      return;
    }
    setLoading(true);
    voiceBubbleDeps.getFileUrl(voice.fileId, voice.mime || VOICE_MIME).then(
      (url) => {
        if (!live.current) return;
        setLoading(false);
        const el = openVoiceAudio(url, voice.durationMs ?? 0, {
          progress: (share, elementMs) => {
            setElementMs(elementMs);
            setPos(share);
          },
          playing: setPlaying,
          ended: () => setPos(0),
        });
        audio.current = el;
        startPlaying(el);
      },
      () => {
        if (live.current) setLoading(false);
      },
    );
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      press();
    }
  };

  const onSpeed = () => {
    const next = cycleVoiceRate();
    if (audio.current) audio.current.playbackRate = next;
  };

  const fg = isIn ? tokens.recvText : tokens.sentText;
  const dim = isIn ? tokens.recvMeta : tokens.sentMeta;
  const accent = isIn ? tokens.brand : tokens.onBrand;
  const retry = failed && !!onRetry;
  const title = uploading ? 'Yükleniyor' : failed ? 'Yükleme başarısız' : playing ? 'Duraklat' : 'Dinle';
  const progress = Math.max(0, Math.min(100, Math.round(voice.progress ?? 0)));
  const timeText = uploading
    ? `Yükleniyor · %${progress}`
    : failed
      ? 'Yükleme başarısız'
      : voiceTimeText(playing || pos > 0 ? totalMs * (1 - pos) : totalMs);
  const bar = (fraction: number) => (
    <div style={{ flex: 1, height: 3, borderRadius: 2, background: dim, overflow: 'hidden', minWidth: 40 }}>
      <div style={{ width: `${fraction * 100}%`, height: '100%', background: accent }} />
    </div>
  );

  return (
    <div
      className="voiceBubble"
      style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 220, color: fg }}
    >
      <button
        type="button"
        className="voicePlay"
        {...tipProps(title)}
        aria-label={playing ? 'Sesli mesajı duraklat' : 'Sesli mesajı dinle'}
        onClick={retry ? onRetry : press}
        onKeyDown={retry ? undefined : onKey}
        style={{
          width: 34,
          height: 34,
          borderRadius: 17,
          border: 'none',
          flex: 'none',
          cursor: 'pointer',
          background: accent,
          color: isIn ? tokens.onBrand : tokens.brand,
          display: 'inline-flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        {retry ? (
          <RotateCcw size={16} />
        ) : loading || uploading ? (
          <Loader2 size={16} className="spin" />
        ) : playing ? (
          <Pause size={16} />
        ) : (
          <Play size={16} />
        )}
      </button>
      <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 3 }}>
        {uploading ? (
          bar(progress / 100)
        ) : voice.waveform && voice.waveform.length > 0 ? (
          <WaveformBars values={voice.waveform} played={pos} playedColor={accent} color={dim} />
        ) : (
          bar(pos)
        )}
        <span className="voiceTime" style={{ fontSize: 11, color: dim, fontVariantNumeric: 'tabular-nums' }}>
          {timeText}
        </span>
      </div>
      {onCancel && <CancelUpload label={t('chat:action.cancel')} onCancel={onCancel} />}
      {!uploading && !failed && !onCancel && (
        <button
          type="button"
          className="voiceRate"
          {...tipProps(t('chat:voice.playbackRate'))}
          aria-label={t('chat:voice.playbackRateVal', { kat: rate })}
          onClick={onSpeed}
          style={{
            border: 'none',
            borderRadius: 10,
            padding: '2px 6px',
            fontSize: 11,
            fontWeight: 600,
            cursor: 'pointer',
            background: dim,
            color: fg,
          }}
        >
          {`${rate}x`}
        </button>
      )}
    </div>
  );
}
