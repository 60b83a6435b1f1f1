// Placeholder of the avatar heal scheduler so this branch compiles; the real module replaces it.
export type AvatarKind = 'person' | 'group';
export function reportAvatarFailure(_kind: AvatarKind, _now?: number): boolean {
  return false;
}
export function reportAvatarLoaded(_kind: AvatarKind): void {}
