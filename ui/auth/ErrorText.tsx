// The error line under a form: a translated key or the server's own text.
import { useTranslation } from 'react-i18next';
import { useTheme } from '../resources/theme';
import type { ErrorLine } from './errors';

export function ErrorText({ line }: { line: ErrorLine | null }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('auth');
  if (!line) return null;
  const text = 'text' in line ? line.text : tr(line.key, line.values ?? {});
  return (
    <div role="alert" className="authError" style={{ fontSize: 12, color: t.danger, margin: '8px 0 0' }}>
      {text}
    </div>
  );
}
