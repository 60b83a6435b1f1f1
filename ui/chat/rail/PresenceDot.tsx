// The coloured dot of a presence choice, with the white bar that marks "do not disturb".
import { LIGHT_THEME, presenceColor } from '../../resources/theme';

export function PresenceDot({ status, size = 10, ring }: { status: string; size?: number; ring?: string }) {
  return (
    <span
      data-status={status}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        boxSizing: 'border-box',
        width: size,
        height: size,
        borderRadius: '50%',
        background: presenceColor(LIGHT_THEME, status),
        border: ring ? `2px solid ${ring}` : undefined,
        flexShrink: 0,
      }}
    >
      {status === 'dnd' && (
        <span
          style={{
            width: size * 0.5,
            height: Math.max(size * 0.18, 1.4),
            borderRadius: 1,
            background: '#fff',
          }}
        />
      )}
    </span>
  );
}
