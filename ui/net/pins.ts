// The front end's side of the native host pins: the session host (pinned once per host and page
// life), the sign-in target, and clearing both.
import { invoke } from '../shell';

export class HostPinError extends Error {
  readonly host: string;
  constructor(host: string, message: string) {
    super(message);
    this.name = 'HostPinError';
    this.host = host;
  }
}

function pinError(host: string, e: unknown): HostPinError {
  return new HostPinError(host, e instanceof Error ? e.message : String(e));
}

let lastSessionHost: string | null = null;

export async function pinSessionHost(host: string): Promise<void> {
  if (!host || host === lastSessionHost) return;
  try {
    await invoke('host_pin_session_set', { host });
  } catch (e) {
    throw pinError(host, e);
  }
  lastSessionHost = host;
}

export async function pinLoginTarget(host: string): Promise<void> {
  if (!host) return;
  try {
    await invoke('host_pin_login_target', { host });
  } catch (e) {
    throw pinError(host, e);
  }
}

export async function clearHostPins(): Promise<void> {
  lastSessionHost = null;
  try {
    await invoke('host_pin_clear');
  } catch {
    // Nothing to report: the pins die with the process anyway.
  }
}
