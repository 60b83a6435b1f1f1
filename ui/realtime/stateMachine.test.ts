import { beforeAll, describe, expect, it, vi } from 'vitest';
import { setLogSink } from './log';
import { RingBuffer } from './ringBuffer';
import { StateMachine, TRANSITIONS, type ConnectionState, type StateEvent } from './stateMachine';

beforeAll(() => setLogSink(() => undefined));

const ALL_STATES = Object.keys(TRANSITIONS) as ConnectionState[];
const ALL_EVENTS: StateEvent[] = [
  'connect',
  'socket_open',
  'timeout',
  'disconnect',
  'connection_confirmed',
  'connection_lost',
  'retry',
  'max_retries',
  'circuit_reset',
];

// Paths from `disconnected` to every state, so each row can start where it belongs.
const PATH: Record<ConnectionState, StateEvent[]> = {
  disconnected: [],
  connecting: ['connect'],
  waiting_for_confirm: ['connect', 'socket_open'],
  confirmed: ['connect', 'connection_confirmed'],
  reconnecting: ['connect', 'timeout'],
  circuit_open: ['connect', 'timeout', 'max_retries'],
};

function machineIn(state: ConnectionState): StateMachine {
  const sm = new StateMachine('desktop');
  for (const e of PATH[state]) expect(sm.transition(e)).toBe(true);
  return sm;
}

const VALID: [ConnectionState, StateEvent, ConnectionState][] = [
  ['disconnected', 'connect', 'connecting'],
  ['connecting', 'socket_open', 'waiting_for_confirm'],
  ['connecting', 'timeout', 'reconnecting'],
  ['connecting', 'disconnect', 'disconnected'],
  ['connecting', 'connection_confirmed', 'confirmed'],
  ['waiting_for_confirm', 'connection_confirmed', 'confirmed'],
  ['waiting_for_confirm', 'timeout', 'reconnecting'],
  ['waiting_for_confirm', 'disconnect', 'disconnected'],
  ['confirmed', 'disconnect', 'disconnected'],
  ['confirmed', 'connection_lost', 'reconnecting'],
  ['reconnecting', 'retry', 'connecting'],
  ['reconnecting', 'max_retries', 'circuit_open'],
  ['reconnecting', 'disconnect', 'disconnected'],
  ['reconnecting', 'connection_confirmed', 'confirmed'],
  ['reconnecting', 'socket_open', 'waiting_for_confirm'],
  ['circuit_open', 'circuit_reset', 'connecting'],
  ['circuit_open', 'disconnect', 'disconnected'],
];

describe('StateMachine', () => {
  it.each(VALID)('%s --%s--> %s', (from, event, to) => {
    const sm = machineIn(from);
    expect(sm.transition(event)).toBe(true);
    expect(sm.getState()).toBe(to);
    expect(sm.getStateData().previousState).toBe(from);
  });

  const refused = ALL_STATES.flatMap((s) =>
    ALL_EVENTS.filter((e) => !VALID.some(([f, ev]) => f === s && ev === e)).map((e) => [s, e] as const),
  );
  it.each(refused)('refuses %s --%s and changes nothing', (state, event) => {
    const sm = machineIn(state);
    const before = { data: sm.getStateData(), history: sm.getHistory() };
    const listener = vi.fn();
    sm.onStateChange(listener);
    expect(sm.canTransition(event)).toBe(false);
    expect(sm.transition(event)).toBe(false);
    expect(sm.getStateData()).toEqual(before.data);
    expect(sm.getHistory()).toEqual(before.history);
    expect(listener).not.toHaveBeenCalled();
  });

  it('counts retries, clears them on confirmation and disconnect, and keeps error and session as told', () => {
    const sm = machineIn('reconnecting');
    const err = new Error('boom');
    sm.transition('retry', { error: err });
    sm.transition('timeout');
    sm.transition('retry');
    expect(sm.getStateData()).toMatchObject({ retryCount: 2, lastError: err });
    sm.transition('connection_confirmed', { sessionId: 's1' });
    expect(sm.getStateData()).toMatchObject({ retryCount: 0, lastError: null, sessionId: 's1' });
    sm.transition('connection_lost');
    sm.transition('retry');
    sm.transition('disconnect');
    expect(sm.getStateData()).toMatchObject({ state: 'disconnected', retryCount: 0, sessionId: null });
  });

  it('a throwing listener does not stop the others; history keeps the last 50 moves', () => {
    const sm = new StateMachine('desktop');
    const second = vi.fn();
    sm.onStateChange(() => {
      throw new Error('listener');
    });
    sm.onStateChange(second);
    for (let i = 0; i < 30; i++) {
      sm.transition('connect');
      sm.transition('disconnect');
    }
    expect(second).toHaveBeenCalledTimes(60);
    const h = sm.getHistory();
    expect(h).toHaveLength(50);
    expect(h.at(-1)).toMatchObject({ state: 'disconnected', event: 'disconnect' });
    sm.reset();
    expect(sm.getHistory()).toEqual([]);
  });
});

describe('RingBuffer', () => {
  it('overwrites the oldest entry when full and lists oldest first', () => {
    const rb = new RingBuffer<number>(3);
    [1, 2, 3, 4, 5].forEach((n) => rb.push(n));
    expect(rb.toArray()).toEqual([3, 4, 5]);
    rb.clear();
    rb.push(9);
    expect(rb.toArray()).toEqual([9]);
  });
});
