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
