// Page visibility as the socket core's lifecycle state.
import type { LifecycleAdapter, LifecycleState } from './types';

interface VisibilitySource {
  readonly visibilityState: string;
  addEventListener(type: 'visibilitychange', fn: () => void): void;
  removeEventListener(type: 'visibilitychange', fn: () => void): void;
}

export class WebLifecycleAdapter implements LifecycleAdapter {
  // User activity comes from the application's idle detection, not from visibility.
  readonly bindsActivity = false;

  constructor(private readonly doc: VisibilitySource = globalThis.document) {}

  getCurrentState(): LifecycleState {
    return this.doc.visibilityState === 'visible' ? 'active' : 'background';
  }

  onStateChange(callback: (state: LifecycleState) => void): () => void {
    const handler = (): void => callback(this.getCurrentState());
    this.doc.addEventListener('visibilitychange', handler);
    return () => this.doc.removeEventListener('visibilitychange', handler);
  }
}
