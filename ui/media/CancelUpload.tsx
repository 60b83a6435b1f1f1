// The cross that takes back an attachment on its way, drawn beside its one progress bar in the
// message bubble (file rows and voice messages alike).
import { X } from 'lucide-react';
import { tipProps } from '../resources/components';

export function CancelUpload({ label, onCancel }: { label: string; onCancel: () => void }) {
  return (
    <button
      type="button"
      className="cancelUpload"
      aria-label={label}
      {...tipProps(label)}
      onClick={(e) => {
        e.stopPropagation();
        onCancel();
      }}
      style={{
        width: 26,
        height: 26,
        flex: 'none',
        borderRadius: 13,
        border: 'none',
        padding: 0,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        cursor: 'pointer',
        background: 'rgba(128,128,128,0.22)',
        color: 'inherit',
      }}
    >
      <X size={14} />
    </button>
  );
}
