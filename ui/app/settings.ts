// Placeholder for the settings store; replaced by the real module.
export type ClientSettings = Record<string, unknown>;

export function loadSettings(): ClientSettings {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem('velmora.settings') ?? '{}');
    return parsed && typeof parsed === 'object' ? (parsed as ClientSettings) : {};
  } catch {
    return {};
  }
}

export async function reconcileSettingsFromMirror(): Promise<void> {}
