// Network adapter for tests: online until the test reports otherwise.
import type { NetworkAdapter, NetworkStatus } from '../adapters/types';

export class StaticNetwork implements NetworkAdapter {
  private cbs = new Set<(s: NetworkStatus) => void>();
  status: NetworkStatus = { online: true, quality: 'good', latency: 0, connectionType: 'unknown' };
  async getStatus() {
    return this.status;
  }
  onStatusChange(cb: (s: NetworkStatus) => void) {
    this.cbs.add(cb);
    return () => this.cbs.delete(cb);
  }
  async measureLatency() {
    return 0;
  }
  report(s: Partial<NetworkStatus>) {
    this.status = { ...this.status, ...s };
    for (const cb of this.cbs) cb(this.status);
  }
  destroy() {
    this.cbs.clear();
  }
}
