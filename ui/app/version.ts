// The application version: the compiled one until the shell answers once per page.
import { version as compiledVersion } from '../../package.json';

export function cleanVersion(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const v = value.trim();
  return v.length >= 1 && v.length <= 32 ? v : undefined;
}

let current = cleanVersion(compiledVersion) ?? '';
let query: Promise<void> | null = null;

const defaultLoader = async (): Promise<unknown> => (await import('../shell/app')).getVersion();

/** Starts the version query once; every call shares its promise, which never rejects. */
export function loadAppVersion(loader: () => Promise<unknown> = defaultLoader): Promise<void> {
  query ??= (async () => {
    try {
      const answer = cleanVersion(await loader());
      if (answer !== undefined) current = answer;
    } catch {
      // The compiled (or already learned) version stays.
    }
  })();
  return query;
}

export function appVersion(): string {
  return current;
}

export function appVersionField(): { appVersion?: string } {
  const v = appVersion();
  return v ? { appVersion: v } : {};
}
