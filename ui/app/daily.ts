// Runs a task at most once per 24 hours per page, one run at a time.
export const DAY_MS = 86_400_000;

export function isDayDue(lastRun: number | null, now: number): boolean {
  return lastRun === null || now < lastRun || now - lastRun >= DAY_MS;
}

export function createOncePerDay(): (task: () => Promise<unknown>, now?: number) => Promise<boolean> {
  let lastRun: number | null = null;
  let running = false;
  return async (task, now = Date.now()) => {
    if (running || !isDayDue(lastRun, now)) return false;
    running = true;
    try {
      await task();
      lastRun = now;
      return true;
    } catch {
      return false;
    } finally {
      running = false;
    }
  };
}

export const runOncePerDay = createOncePerDay();
