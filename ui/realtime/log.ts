// Console logging of the socket core: every line starts with the component's bracketed name.
export interface Logger {
  debug(...args: unknown[]): void;
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

type Level = 'debug' | 'info' | 'warn' | 'error';
type Sink = (level: Level, tag: string, args: unknown[]) => void;

const consoleSink: Sink = (level, tag, args) => {
  console[level](tag, ...args);
};
let sink: Sink = consoleSink;

/** Replaces where log lines go (tests mute them); null restores the console. */
export function setLogSink(next: Sink | null): void {
  sink = next ?? consoleSink;
}

export function createLogger(component: string): Logger {
  const tag = `[${component}]`;
  return {
    debug: (...a) => sink('debug', tag, a),
    info: (...a) => sink('info', tag, a),
    warn: (...a) => sink('warn', tag, a),
    error: (...a) => sink('error', tag, a),
  };
}
