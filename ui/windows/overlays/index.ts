export { LockScreen, lockErrorKey, relogin } from './LockScreen';
export { ToastView } from './ToastView';
export { UpdateBanner, ForcedUpdateWall } from './updates';
export { ForcedPasswordScreen, AccountDisabledScreen, WorkspaceSuspendedScreen } from './notices';
