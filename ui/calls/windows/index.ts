export { CallToast } from './CallToast';
export { CompactCallWindow } from './CompactCallWindow';
export { VideoCallWindow } from './VideoCallWindow';
