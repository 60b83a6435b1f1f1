// The main window's legal-acceptance dialog: new versions of the workspace's texts that the
// signed-in user has to accept, one after another.
import { LegalAcceptDialog } from '../../auth/LegalAcceptDialog';
import type { LegalStatus } from '../../auth/legal';
import { appStore, useAppStore } from '../../store';

export function KvkkDialog() {
  const tenant = useAppStore((s) => s.tenant);
  const kvkk = useAppStore((s) => s.kvkk) as LegalStatus | null;
  const accept = useAppStore((s) => s.acceptKvkk);
  return (
    <LegalAcceptDialog
      tenant={tenant}
      kvkk={kvkk}
      onAccept={(version, kind, source) => accept(version, kind, source)}
      onDone={() => appStore.getState().openDialog(null)}
    />
  );
}
