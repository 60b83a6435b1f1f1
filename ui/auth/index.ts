// The sign-in window, legal consent and invitation acceptance.
export { LoginScreen, effectiveHost, codeDigits, type LoginStep } from './LoginScreen';
export { InviteFlow, activeSessionNotice, INVITE_LOGOUT_WAIT_MS } from './InviteFlow';
export { LegalAcceptDialog, type LegalAcceptDialogProps } from './LegalAcceptDialog';
export { LegalChecklist } from './LegalChecklist';
export { LegalText } from './LegalText';
export { PasswordField } from './PasswordField';
export { acceptKvkk, legalHost, loadLegalDocs } from './consent';
export * from './legal';
export * from './password';
export * from './errors';
