// Getting a microphone or camera: a ladder of ever looser constraints under one time budget,
// so a prompt that never settles (a hidden web view defers it) cannot hold the call up forever.

export const CAPTURE_BUDGET_MS = 8000;
export const MIC_CONSTRAINTS: MediaTrackConstraints = {
  echoCancellation: true,
  noiseSuppression: true,
  autoGainControl: true,
};
export const CAMERA_CONSTRAINTS: MediaTrackConstraints = {
  width: { ideal: 1280 },
  height: { ideal: 720 },
  frameRate: { ideal: 30 },
};

export type Tier = 'pref' | 'base' | 'bare';

export interface CaptureError {
  message: string;
  name: string;
  constraint?: string;
  noDevice: boolean;
  timedOut: boolean;
  cause?: unknown;
}

export interface CaptureDeps {
  getUserMedia: (c: MediaStreamConstraints) => Promise<MediaStream>;
  enumerateDevices?: () => Promise<MediaDeviceInfo[]>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
  now: () => number;
}

const PERMISSION = new Set(['NotAllowedError', 'SecurityError', 'PermissionDeniedError']);
const CONSTRAINT = new Set(['OverconstrainedError', 'ConstraintNotSatisfiedError']);

export function isCaptureError(e: unknown): e is CaptureError {
  return !!e && typeof e === 'object' && 'timedOut' in e && 'noDevice' in e;
}

const stopAll = (s: MediaStream) => s.getTracks().forEach((t) => t.stop());

export async function captureKind(
  deps: CaptureDeps,
  kind: 'audio' | 'video',
  base: MediaTrackConstraints,
  deviceId?: string,
): Promise<MediaStream> {
  const tiers: [Tier, MediaTrackConstraints | true][] = [];
  if (deviceId) tiers.push(['pref', { ...base, deviceId: { exact: deviceId } }]);
  tiers.push(['base', base], ['bare', true]);
  const started = deps.now();
  for (let i = 0; i < tiers.length; i++) {
    const [tier, constraints] = tiers[i];
    const left = CAPTURE_BUDGET_MS - (deps.now() - started);
    const timeout = (): CaptureError => ({
      message: `getUserMedia ${CAPTURE_BUDGET_MS} ms bütçesinde sonuçlanmadı (basamak: ${tier})`,
      name: 'TimeoutError',
      noDevice: false,
      timedOut: true,
    });
    if (left <= 0) throw timeout();
    let outcome: { stream: MediaStream } | { error: unknown } | 'timeout';
    try {
      outcome = await new Promise((resolve) => {
        let settled = false;
        const timer = deps.setTimeout(() => {
          if (settled) return;
          settled = true;
          resolve('timeout');
        }, left);
        deps.getUserMedia({ [kind]: constraints }).then(
          (stream) => {
            if (settled) return stopAll(stream);
            settled = true;
            deps.clearTimeout(timer);
            resolve({ stream });
          },
          (error: unknown) => {
            if (settled) return;
            settled = true;
            deps.clearTimeout(timer);
            resolve({ error });
          },
        );
      });
    } catch (error) {
      outcome = { error };
    }
    if (outcome === 'timeout') throw timeout();
    if ('stream' in outcome) return outcome.stream;
    const err = outcome.error as { name?: string; message?: string; constraint?: string } | null;
    const name = err?.name ?? '';
    const hasNext = i + 1 < tiers.length;
    const moveOn =
      hasNext && !PERMISSION.has(name) && (tier === 'pref' || (tier === 'base' && CONSTRAINT.has(name)));
    if (moveOn) continue;
    let noDevice = false;
    if (!PERMISSION.has(name) && deps.enumerateDevices) {
      try {
        const want = kind === 'audio' ? 'audioinput' : 'videoinput';
        noDevice = !(await deps.enumerateDevices()).some((d) => d.kind === want);
      } catch {
        noDevice = false;
      }
    }
    const out: CaptureError = {
      message: err?.message || 'medya erişilemedi',
      name: name || 'Error',
      noDevice,
      timedOut: false,
      cause: outcome.error,
    };
    if (err?.constraint) out.constraint = err.constraint;
    throw out;
  }
  throw { message: 'medya erişilemedi', name: 'Error', noDevice: false, timedOut: false } satisfies CaptureError;
}

export interface SpeakingDeps {
  AudioContext?: new () => AudioContext;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (id: unknown) => void;
}

/** Polls the remote audio's level; calls back on every change between speaking and silent. */
export class SpeakingDetector {
  private ctx: AudioContext | null = null;
  private timer: unknown = null;
  private speaking = false;

  constructor(
    private deps: SpeakingDeps,
    private onChange: (speaking: boolean) => void,
  ) {}

  start(stream: MediaStream): void {
    this.stop();
    try {
      if (!this.deps.AudioContext) return;
      const ctx = new this.deps.AudioContext();
      this.ctx = ctx;
      void ctx.resume?.().catch(() => {});
      const source = ctx.createMediaStreamSource(stream);
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 512;
      source.connect(analyser);
      const buf = new Uint8Array(256);
      this.timer = this.deps.setInterval(() => {
        try {
          analyser.getByteTimeDomainData(buf);
          let sum = 0;
          for (const b of buf) {
            const v = (b - 128) / 128;
            sum += v * v;
          }
          const now = Math.sqrt(sum / buf.length) > 0.04;
          if (now !== this.speaking) {
            this.speaking = now;
            this.onChange(now);
          }
        } catch {
          /* a closed context reads nothing */
        }
      }, 250);
    } catch {
      this.stop();
    }
  }

  stop(): void {
    if (this.timer !== null) this.deps.clearInterval(this.timer);
    this.timer = null;
    this.speaking = false;
    const ctx = this.ctx;
    this.ctx = null;
    if (ctx) void ctx.close?.().catch(() => {});
  }
}
