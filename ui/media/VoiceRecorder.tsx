// The recorder strip that stands in for the composer's input while a voice message is recorded,
// then lets the user listen to it, delete it or send it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Pause, Play, Send, Square, Trash2, X } from 'lucide-react';
import { useTheme } from '../resources/theme';
import { WaveformBars } from './WaveformBars';
import {
  METER_BARS,
  REMAINING_FROM_MS,
  STRIP_TICK_MS,
  TOO_SHORT_CLOSE_MS,
  VOICE_MAX_MS,
  meterHeight,
  openVoiceAudio,
  playVoiceAudio,
  stopVoiceAudio,
  startVoiceRecording,
  voiceDeps,
  voiceRecorderStep,
  voiceTimeText,
  type VoiceRecorderHandle,
  type VoiceRecording,
} from './voice';
import { tipProps } from '../resources/components';

export interface VoiceRecorderProps {
  callActive: boolean;
  onSend: (result: VoiceRecording) => void;
  onClose: () => void;
  onPermissionDenied: () => void;
  onError: () => void;
}

type StripPhase = 'opening' | 'recording' | 'tooshort' | 'preview';

function isPermissionError(e: unknown): boolean {
  const name = (e as { name?: unknown } | null)?.name;
  return name === 'NotAllowedError' || name === 'SecurityError';
}

export function VoiceRecorder({
  callActive,
  onSend,
  onClose,
  onPermissionDenied,
  onError,
}: VoiceRecorderProps) {
  const { t } = useTranslation(['chat']);
  const { t: tokens } = useTheme();
  const [phase, setPhase] = useState<StripPhase>('opening');
  const [elapsed, setElapsed] = useState(0);
  const [meter, setMeter] = useState<number[]>(() => new Array<number>(METER_BARS).fill(4));
  const [result, setResult] = useState<VoiceRecording | null>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);

  const closed = useRef(false);
  const recorder = useRef<VoiceRecorderHandle | null>(null);
  const phaseRef = useRef<StripPhase>('opening');
  const audio = useRef<HTMLAudioElement | null>(null);
  const resultRef = useRef<VoiceRecording | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const props = useRef({ onSend, onClose, onPermissionDenied, onError });
  props.current = { onSend, onClose, onPermissionDenied, onError };

  const enter = (p: StripPhase) => {
    phaseRef.current = p;
    setPhase(p);
  };

  const dropPreview = useCallback(() => {
    const a = audio.current;
    if (a) {
      stopVoiceAudio(a);
      audio.current = null;
    }
    const r = resultRef.current;
    if (r) {
      voiceDeps.revokeObjectURL(r.previewUrl);
      resultRef.current = null;
    }
  }, []);

  const close = useCallback(() => {
    if (closed.current) return;
    closed.current = true;
    props.current.onClose();
  }, []);

  const stop = useCallback(() => {
    const rec = recorder.current;
    if (!rec || phaseRef.current !== 'recording') return;
    const now = voiceDeps.now() - rec.startedAt;
    const next = voiceRecorderStep('recording', { type: 'stop', elapsed: now });
    if (next.effect === 'too-short') {
      recorder.current = null;
      rec.cancel();
      enter('tooshort');
      timers.current.push(setTimeout(close, TOO_SHORT_CLOSE_MS));
      return;
    }
    enter('preview');
    setElapsed(now);
    recorder.current = null;
    rec.stop().then(
      (r) => {
        if (closed.current) {
          voiceDeps.revokeObjectURL(r.previewUrl);
          return;
        }
        resultRef.current = r;
        setResult(r);
      },
      () => {
        if (closed.current) return;
        props.current.onError();
        close();
      },
    );
  }, [close]);

  useEffect(() => {
    let live = true;
    startVoiceRecording((level) => {
      if (!live) return;
      setMeter((bars) => [...bars.slice(1), meterHeight(level)]);
    }).then(
      (rec) => {
        if (!live || closed.current) {
          rec.cancel();
          return;
        }
        recorder.current = rec;
        enter('recording');
      },
      (e: unknown) => {
        if (!live || closed.current) return;
        if (isPermissionError(e)) props.current.onPermissionDenied();
        else props.current.onError();
        close();
      },
    );
    const pending = timers.current;
    return () => {
      live = false;
      closed.current = true;
      recorder.current?.cancel();
      recorder.current = null;
      for (const id of pending) clearTimeout(id);
      dropPreview();
    };
  }, [close, dropPreview]);

  useEffect(() => {
    if (phase !== 'recording') return;
    const id = setInterval(() => {
      const rec = recorder.current;
      if (!rec) return;
      const now = voiceDeps.now() - rec.startedAt;
      setElapsed(now);
      if (voiceRecorderStep('recording', { type: 'tick', elapsed: now }).effect === 'auto-stop') stop();
    }, STRIP_TICK_MS);
    return () => clearInterval(id);
  }, [phase, stop]);

  useEffect(() => {
    // A call that starts takes the microphone: the recording ends as if stopped.
    if (callActive && phaseRef.current === 'recording') stop();
  }, [callActive, stop]);

  const discard = () => {
    recorder.current?.cancel();
    recorder.current = null;
    dropPreview();
    close();
  };

  const togglePreview = () => {
    const r = resultRef.current;
    if (!r) return;
    let a = audio.current;
    if (!a) {
      a = openVoiceAudio(r.previewUrl, r.durationMs, {
        progress: (share) => setPosition(share),
        playing: setPlaying,
        ended: () => setPosition(0),
      });
      audio.current = a;
    }
    if (!a.paused) {
      a.pause();
      return;
    }
    playVoiceAudio(a, () => setPlaying(false));
  };

  const send = () => {
    const r = resultRef.current;
    if (!r) return;
    const a = audio.current;
    if (a) {
      stopVoiceAudio(a);
      audio.current = null;
    }
    voiceDeps.revokeObjectURL(r.previewUrl);
    resultRef.current = null;
    props.current.onSend(r);
    close();
  };

  const button = {
    width: 34,
    height: 34,
    border: 'none',
    borderRadius: 17,
    background: 'none',
    color: tokens.text2,
    cursor: 'pointer',
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
  } as const;
  const left = VOICE_MAX_MS - elapsed;
  const inPreview = phase === 'preview';
  const firstLabel = inPreview ? t('chat:voice.deleteRecording') : t('chat:voice.cancelRecording');

  return (
    <div
      className="voiceRecorder"
      data-phase={phase}
      style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '8px 10px 4px', minHeight: 50 }}
    >
      <button
        type="button"
        style={button}
        {...tipProps(firstLabel)}
        aria-label={firstLabel}
        onClick={discard}
      >
        {inPreview ? <Trash2 size={18} /> : <X size={18} />}
      </button>
      {phase === 'tooshort' ? (
        <span role="status" style={{ flex: 1, color: tokens.danger, fontSize: 13 }}>
          {t('chat:voice.tooShort')}
        </span>
      ) : inPreview ? (
        <>
          <button
            type="button"
            style={button}
            disabled={!result}
            {...tipProps(playing ? t('chat:voice.pause') : t('chat:voice.listen'))}
            aria-label={playing ? t('chat:voice.pause') : t('chat:voice.listen')}
            onClick={togglePreview}
          >
            {playing ? <Pause size={18} /> : <Play size={18} />}
          </button>
          <WaveformBars
            values={result?.waveform ?? []}
            played={position}
            playedColor={tokens.brand}
            color={tokens.muted}
          />
          <span style={{ fontSize: 12, color: tokens.text2, fontVariantNumeric: 'tabular-nums' }}>
            {voiceTimeText(result?.durationMs ?? elapsed)}
          </span>
          <button
            type="button"
            style={{ ...button, background: tokens.brand, color: tokens.onBrand }}
            disabled={!result}
            {...tipProps(t('chat:voice.sendVoice'))}
            aria-label={t('chat:voice.sendVoice')}
            onClick={send}
          >
            <Send size={16} />
          </button>
        </>
      ) : (
        <>
          <span
            aria-hidden
            style={{ width: 10, height: 10, borderRadius: 5, background: tokens.danger, flex: 'none' }}
          />
          <span
            className="voiceElapsed"
            style={{ fontSize: 13, color: tokens.text, fontVariantNumeric: 'tabular-nums' }}
          >
            {voiceTimeText(elapsed)}
          </span>
          {phase === 'recording' && left <= REMAINING_FROM_MS && (
            <span style={{ fontSize: 12, color: tokens.danger }}>
              {t('chat:voice.remaining', { sure: voiceTimeText(left) })}
            </span>
          )}
          <div
            className="voiceMeter"
            style={{ flex: 1, height: 28, display: 'flex', alignItems: 'center', gap: 2, overflow: 'hidden' }}
          >
            {meter.map((h, i) => (
              <span
                key={i}
                style={{ width: 3, height: `${h}%`, borderRadius: 2, background: tokens.brand, flex: 'none' }}
              />
            ))}
          </div>
          <button
            type="button"
            style={{ ...button, color: tokens.danger }}
            disabled={phase !== 'recording'}
            {...tipProps(t('chat:voice.stopRecording'))}
            aria-label={t('chat:voice.stopRecording')}
            onClick={stop}
          >
            <Square size={16} />
          </button>
        </>
      )}
    </div>
  );
}
