export { SettingsWindow, userInitials } from './SettingsWindow';
export { versionParts, compareVersions, isNewerVersion } from './versions';
export { IDLE_CHOICES, FONT_SIZE_LABEL_KEYS, LANGUAGE_CHOICES, PLATFORM_LABELS } from './constants';
