// The few calls the chat views make outside the store: read-only REST and the system settings.
import { deps } from '../../store';

export function fetchReactionNames(convId: string, msgId: string) {
  return deps.api.messageReactions(convId, msgId);
}

/**
 * The microphone pane of the system's privacy settings. It goes through the native command: the
 * URL opener only takes web addresses.
 */
export async function openMicrophoneSettings(): Promise<void> {
  await deps.invoke('open_privacy_settings', { target: 'microphone' });
}

/**
 * Hands an address to the system's URL opener. Only web addresses go: the opener's scope is
 * http(s), and a message must not be able to start another program through a scheme.
 */
export async function openUrl(url: string, program?: string): Promise<void> {
  if (!/^https?:\/\//i.test(url)) throw new Error('OUT_OF_SCOPE');
  const args: Record<string, unknown> = { url };
  if (program !== undefined) args.with = program;
  await deps.invoke('plugin:opener|open_url', args);
}
