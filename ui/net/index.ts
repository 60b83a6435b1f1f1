// Server access for every window: the bridge client and the host rules.
export { apiFetch, type ApiFetchOptions, type BridgeResponse, type BridgeHeaders } from './apiFetch';
export { parseApiFrame, type ApiFrame, type FrameMeta } from './frame';
export {
  apiBase,
  hostFromSlugOrHost,
  hostOrigin,
  normalizeWorkspaceInput,
  ownerKey,
  workspaceHost,
  type WorkspaceInput,
} from './hosts';
export { clearHostPins, HostPinError, pinLoginTarget, pinSessionHost } from './pins';
