// The three password rules shared by the reset and the invitation; Turkish letters count for case.
export type PasswordRule = 'min8' | 'case' | 'digit';

export const PASSWORD_RULES: readonly PasswordRule[] = ['min8', 'case', 'digit'];

const LOWER = /[a-zçğıöşü]/;
const UPPER = /[A-ZÇĞİÖŞÜ]/;
const DIGIT = /[0-9]/;

export function passwordChecks(password: string): Record<PasswordRule, boolean> {
  return {
    min8: [...password].length >= 8,
    case: LOWER.test(password) && UPPER.test(password),
    digit: DIGIT.test(password),
  };
}

export function passedRuleCount(password: string): number {
  if (!password) return 0;
  const checks = passwordChecks(password);
  return PASSWORD_RULES.filter((r) => checks[r]).length;
}

export function passwordAcceptable(password: string): boolean {
  return passedRuleCount(password) === PASSWORD_RULES.length;
}
