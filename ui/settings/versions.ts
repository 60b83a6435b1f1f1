// Version texts as the about page compares them: build metadata and pre-release tags are ignored.

/** Major, minor and patch of a version text; a missing, unreadable or negative part is 0. */
export function versionParts(version: string): [number, number, number] {
  const core = version.trim().split('+')[0].split('-')[0];
  const parts = core.split('.');
  const read = (i: number): number => {
    const m = /^\d+/.exec(parts[i] ?? '');
    const n = m ? parseInt(m[0], 10) : 0;
    return Number.isFinite(n) && n > 0 ? n : 0;
  };
  return [read(0), read(1), read(2)];
}

export function compareVersions(a: string, b: string): number {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < 3; i += 1) {
    if (pa[i] !== pb[i]) return pa[i] > pb[i] ? 1 : -1;
  }
  return 0;
}

export function isNewerVersion(a: string, b: string): boolean {
  return compareVersions(a, b) > 0;
}
