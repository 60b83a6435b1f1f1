// Outages and restarts: a disconnect gets a grace, a failure begins an outage at once, and each
// outage takes up to three restart steps, each asking the main window for fresh ICE servers first.
// A direct path that keeps failing or stays slow escalates to relay only, at most twice a call,
// and goes back to all candidate types once if the relay did not help.
import { readStats } from './quality';
import { isLivePhase, isMediaCall, medianMean } from './types';
import { connectedIce, type CallContext, type Timer } from './context';
import type { LinkQuality } from './link';

export const DISCONNECT_GRACE_MS = 2000;
export const RESTARTS_PER_OUTAGE = 3;
export const NEXT_STEP_MS = [2000, 5000, 10000];
export const RENEW_WAIT_MS = 2500;
export const EARLY_PROBE_MS = 2000;
export const EVALUATION_MS = 15000;
export const MIN_ESCALATION_GAP_MS = 8000;

type TimerName = 'graceTimer' | 'nextStepTimer' | 'renewTimer' | 'evalTimer' | 'probeTimer';

export class Recovery {
  private graceTimer: Timer = null;
  private nextStepTimer: Timer = null;
  private renewTimer: Timer = null;
  private evalTimer: Timer = null;
  private probeTimer: Timer = null;
  private restartCount = 0;
  private renewPending = false;

  // What the escalation rules watch over the last passes.
  private rttWin: number[] = [];
  private lossWin: number[] = [];
  private baseline = { count: 0, min: Infinity };
  private lossHighSince: number | null = null;

  // Per call: escalations, the revert, the early probe and the disconnects counted so far.
  private escalations = 0;
  private lastEscalation = -Infinity;
  private snapshot: { rtt?: number; loss?: number } | null = null;
  private reverted = false;
  private probeDone = false;
  private disconnects = 0;

  constructor(
    private ctx: CallContext,
    private quality: LinkQuality,
  ) {}

  /** Stops every timer and forgets the outage and the watched passes; what the call counted stays. */
  reset(): void {
    this.clear('graceTimer');
    this.clear('nextStepTimer');
    this.clear('renewTimer');
    this.clear('evalTimer');
    this.clear('probeTimer');
    this.restartCount = 0;
    this.renewPending = false;
    this.rttWin = [];
    this.lossWin = [];
    this.baseline = { count: 0, min: Infinity };
    this.lossHighSince = null;
  }

  newCall(): void {
    this.escalations = 0;
    this.lastEscalation = -Infinity;
    this.reverted = false;
    this.snapshot = null;
    this.probeDone = false;
    this.disconnects = 0;
  }

  private clear(name: TimerName): void {
    if (this[name] !== null) this.ctx.deps.clearTimeout(this[name]);
    this[name] = null;
  }

  onIceState(pc: RTCPeerConnection): void {
    if (this.ctx.pc !== pc) return;
    const state = pc.iceConnectionState;
    if (state === 'disconnected') {
      this.disconnects++;
      if (this.graceTimer === null && this.quality.link !== 'reconnecting') {
        this.graceTimer = this.ctx.deps.setTimeout(() => {
          this.graceTimer = null;
          if (this.ctx.pc === pc && pc.iceConnectionState === 'disconnected') this.beginOutage(pc);
        }, DISCONNECT_GRACE_MS);
      }
    } else if (state === 'failed') {
      this.disconnects++;
      this.ctx.recorder?.noteFailure();
      this.clear('graceTimer');
      if (this.quality.link !== 'reconnecting') this.beginOutage(pc);
    } else if (state === 'connected' || state === 'completed') {
      this.onConnected(pc, true);
    }
  }

  onConnState(pc: RTCPeerConnection): void {
    if (this.ctx.pc !== pc) return;
    if (pc.connectionState === 'failed') {
      this.ctx.recorder?.noteFailure();
      this.clear('graceTimer');
      if (this.quality.link !== 'reconnecting') this.beginOutage(pc);
    } else if (pc.connectionState === 'connected') this.onConnected(pc, false);
  }

  private onConnected(pc: RTCPeerConnection, fromIce: boolean): void {
    this.clear('graceTimer');
    this.clear('nextStepTimer');
    this.clear('renewTimer');
    this.restartCount = 0;
    this.renewPending = false;
    this.quality.resetHysteresis();
    if (fromIce && !this.probeDone && this.probeTimer === null) {
      this.probeTimer = this.ctx.deps.setTimeout(() => {
        this.probeTimer = null;
        void this.earlyProbe(pc);
      }, EARLY_PROBE_MS);
    }
    this.quality.setLink('good', true);
  }

  private beginOutage(pc: RTCPeerConnection): void {
    this.ctx.recorder?.noteDisconnect();
    this.quality.setLink('reconnecting');
    this.restartStep(pc);
  }

  private restartStep(pc: RTCPeerConnection): void {
    const ctx = this.ctx;
    if (ctx.pc !== pc || !isMediaCall(ctx.latest) || this.restartCount >= RESTARTS_PER_OUTAGE) return;
    const n = this.restartCount++;
    ctx.recorder?.noteRestart();
    this.renewPending = true;
    ctx.send('rtc:renew', { callId: ctx.callId });
    this.clear('renewTimer');
    this.renewTimer = ctx.deps.setTimeout(() => {
      this.renewTimer = null;
      if (ctx.pc !== pc || !this.renewPending) return;
      this.renewPending = false;
      this.restartConnection(pc, '[callMedia] restartIce:');
    }, RENEW_WAIT_MS);
    this.clear('nextStepTimer');
    this.nextStepTimer = ctx.deps.setTimeout(
      () => {
        this.nextStepTimer = null;
        if (ctx.pc !== pc || !isMediaCall(ctx.latest)) return;
        if (!connectedIce(pc)) this.restartStep(pc);
        // The connection's state can report the outage after ICE already came back; without this
        // the link would stay reconnecting (and unsampled) while media flows again.
        else if (this.quality.link === 'reconnecting') this.onConnected(pc, false);
      },
      NEXT_STEP_MS[Math.min(n, NEXT_STEP_MS.length - 1)],
    );
  }

  /** Only the offerer restarts ICE; the answerer asks the peer to, through the main window. */
  restartConnection(pc: RTCPeerConnection, failLine: string): void {
    const ctx = this.ctx;
    if (ctx.pc !== pc || !isMediaCall(ctx.latest)) return;
    if (ctx.latest?.offerer) {
      try {
        pc.restartIce();
      } catch (e) {
        ctx.deps.log.warn(failLine, e);
      }
    } else ctx.send('call:nudge-out', { callId: ctx.callId });
  }

  /** Fresh ICE servers came: a restart step waiting for them restarts now, on all candidate types. */
  renewed(pc: RTCPeerConnection): void {
    if (!this.renewPending) return;
    this.renewPending = false;
    this.clear('renewTimer');
    // A renewal always returns to all candidate types, which also ends a relay-only escalation.
    this.ctx.policy = 'all';
    try {
      pc.setConfiguration(this.ctx.config('all'));
    } catch (e) {
      this.ctx.deps.log.error('[callMedia] renew setConfiguration:', e);
    }
    this.restartConnection(pc, '[callMedia] restartIce:');
  }

  onNudge(payload: { callId?: string } | null): void {
    const ctx = this.ctx;
    const pc = ctx.pc;
    if (!pc || !payload || payload.callId !== ctx.callId || !ctx.latest?.offerer) return;
    if (!isLivePhase(ctx.latest.phase)) return;
    if (this.quality.link !== 'reconnecting') this.quality.setLink('reconnecting');
    this.restartStep(pc);
  }

  /** One statistics pass's round trip and loss; escalates when the direct path keeps doing badly. */
  observe(pc: RTCPeerConnection, rtt: number | undefined, loss: number): void {
    const now = this.ctx.deps.now();
    if (rtt !== undefined && rtt > 0) {
      if (this.baseline.count < 4) {
        this.baseline.count++;
        this.baseline.min = Math.min(this.baseline.min, rtt);
      }
      this.rttWin = [...this.rttWin, rtt].slice(-4);
    }
    this.lossWin = [...this.lossWin, loss].slice(-4);
    if (loss >= 0.08) this.lossHighSince ??= now;
    else this.lossHighSince = null;
    const trigger = this.escalationTrigger(now);
    if (trigger) this.escalate(pc, trigger);
  }

  private async earlyProbe(pc: RTCPeerConnection): Promise<void> {
    if (this.ctx.pc !== pc || this.probeDone) return;
    this.probeDone = true;
    try {
      const snap = readStats((await pc.getStats()) as unknown as Iterable<Record<string, unknown>>);
      if (this.ctx.pc !== pc) return;
      if (snap.rtt === undefined || !snap.localType || snap.localType === 'relay') return;
      if (snap.localNetworkType && snap.localNetworkType.toLowerCase() === 'vpn')
        this.escalate(pc, 'vpn-path');
      else if (snap.rtt > 300) this.escalate(pc, 'early-rtt');
    } catch {
      /* the probe is a hint only */
    }
  }

  private escalationTrigger(now: number): string | null {
    if (
      this.quality.path !== 'direct' ||
      this.escalations >= 2 ||
      now - this.lastEscalation < MIN_ESCALATION_GAP_MS
    )
      return null;
    if (this.disconnects >= 2) return 'ice-disconnect';
    if (this.rttWin.length >= 4) {
      const median = medianMean(this.rttWin)!;
      const limit = this.baseline.count >= 4 ? Math.max(3 * this.baseline.min, 250) : Infinity;
      if (median > 450 || median > limit) return 'rtt-sustained';
    }
    if (
      this.lossHighSince !== null &&
      now - this.lossHighSince >= 10000 &&
      this.quality.limitation !== 'bandwidth'
    )
      return 'loss-at-floor';
    return null;
  }

  private setPolicy(pc: RTCPeerConnection, policy: RTCIceTransportPolicy): void {
    this.ctx.policy = policy;
    try {
      pc.setConfiguration(this.ctx.config(policy));
    } catch (e) {
      this.ctx.deps.log.warn(`[callMedia] setConfiguration(${policy}) başarısız (restart yine denenir):`, e);
    }
  }

  private escalate(pc: RTCPeerConnection, trigger: string): void {
    this.escalations++;
    this.lastEscalation = this.ctx.deps.now();
    this.snapshot = { rtt: medianMean(this.rttWin), loss: medianMean(this.lossWin) };
    this.ctx.deps.log.warn(
      `[callMedia] «KALİTE-2» TURN relay tırmanması #${this.escalations} (tetik=${trigger})`,
    );
    this.setPolicy(pc, 'relay');
    this.ctx.recorder?.noteRestart();
    this.restartConnection(pc, '[callMedia] escalate restartIce:');
    if (this.evalTimer === null)
      this.evalTimer = this.ctx.deps.setTimeout(() => {
        this.evalTimer = null;
        this.evaluate(pc);
      }, EVALUATION_MS);
  }

  private evaluate(pc: RTCPeerConnection): void {
    const old = this.snapshot;
    if (this.ctx.pc !== pc || !old) return;
    const rtt = medianMean(this.rttWin);
    const loss = medianMean(this.lossWin);
    const improved =
      (rtt === undefined && loss === undefined) ||
      ((rtt ?? 0) < 250 && (loss ?? 0) < 0.05) ||
      (rtt !== undefined && old.rtt !== undefined && rtt <= 0.8 * old.rtt) ||
      (loss !== undefined && old.loss !== undefined && loss <= Math.max(0.67 * old.loss, 0.02));
    if (improved || this.quality.path !== 'relay' || this.reverted) return;
    this.reverted = true;
    this.ctx.deps.log.warn('[callMedia] «KALİTE-2»: relay iyileştirmedi — doğrudan yola TEK geri dönüş');
    this.setPolicy(pc, 'all');
    this.restartConnection(pc, '[callMedia] revert restartIce:');
  }
}
