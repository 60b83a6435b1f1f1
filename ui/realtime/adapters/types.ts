// Contracts of the three adapters through which the socket core reaches the page.
import type { QueueEntry } from '../messageQueue';

export type NetworkQuality = 'excellent' | 'good' | 'fair' | 'poor' | 'offline';
export type ConnectionType = 'wifi' | 'cellular' | 'ethernet' | 'unknown';

export interface NetworkStatus {
  online: boolean;
  quality: NetworkQuality;
  latency: number;
  connectionType: ConnectionType;
}

export interface StorageAdapter {
  getQueuedMessages(): Promise<QueueEntry[]>;
  addMessage(entry: QueueEntry): Promise<void>;
  updateMessage(id: string, changes: Partial<QueueEntry>): Promise<void>;
  removeMessage(id: string): Promise<void>;
  clearQueue(): Promise<void>;
  getSyncCursor(key: string): Promise<number | null>;
  setSyncCursor(key: string, seq: number): Promise<void>;
  clearAll(): Promise<void>;
  getMessageCountByStatus(): Promise<Record<string, number>>;
  close(): void;
}

export interface NetworkAdapter {
  getStatus(): Promise<NetworkStatus>;
  onStatusChange(callback: (status: NetworkStatus) => void): () => void;
  measureLatency(url?: string): Promise<number>;
  destroy(): void;
}

export type LifecycleState = 'active' | 'background';

export interface LifecycleAdapter {
  getCurrentState(): LifecycleState;
  onStateChange(callback: (state: LifecycleState) => void): () => void;
  readonly bindsActivity: boolean;
}
