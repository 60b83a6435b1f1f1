// Round avatar: picture, group icon or initials, with the presence dot.
import { useState } from 'react';
import { Users } from 'lucide-react';
import { reportAvatarFailure, reportAvatarLoaded } from './avatarHeal';
import { FONT_STACK, presenceColor, type ThemeTokens } from '../theme/palette';
import { presenceState } from './presence';

export interface AvatarProps {
  t: ThemeTokens;
  initials?: string;
  size?: number;
  online?: boolean | null;
  status?: string | null;
  group?: boolean;
  dotBg?: string;
  uri?: string | null;
}

export function Avatar({ t, initials, size = 36, online, status, group, dotBg, uri }: AvatarProps) {
  // The failure mark belongs to one uri; a new uri tries the picture again.
  const [pic, setPic] = useState<{ uri: string | null | undefined; failed: boolean }>({ uri, failed: false });
  if (pic.uri !== uri) setPic({ uri, failed: false });
  const failed = pic.uri === uri && pic.failed;
  const kind = group ? 'group' : 'person';

  let content;
  if (uri && !failed) {
    content = (
      <img
        src={uri}
        alt=""
        style={{ width: '100%', height: '100%', objectFit: 'cover', display: 'block' }}
        onLoad={() => reportAvatarLoaded(kind)}
        onError={() => {
          setPic({ uri, failed: true });
          reportAvatarFailure(kind);
        }}
      />
    );
  } else if (group) {
    content = <Users size={size * 0.44} strokeWidth={1.8} />;
  } else {
    content = initials;
  }

  const state = group ? null : presenceState({ online, status });
  const dot = size >= 40 ? 11 : 10;
  const bg = dotBg ?? t.panel;
  let dotEl = null;
  if (state === 'away') {
    dotEl = (
      <span
        data-presence="away"
        style={{ ...dotBase(dot), background: bg, border: `2px solid ${presenceColor(t, status)}` }}
      />
    );
  } else if (state !== null && state !== 'offline') {
    dotEl = (
      <span
        data-presence={state}
        style={{ ...dotBase(dot), background: presenceColor(t, status), border: `2px solid ${bg}` }}
      >
        {status === 'dnd' && (
          <span
            data-dnd-bar=""
            style={{
              width: dot * 0.5,
              height: Math.max(dot * 0.18, 1.4),
              borderRadius: 1,
              background: '#fff',
            }}
          />
        )}
      </span>
    );
  }

  return (
    <div style={{ position: 'relative', width: size, height: size, flexShrink: 0 }}>
      <div
        style={{
          width: size,
          height: size,
          borderRadius: '50%',
          overflow: 'hidden',
          background: t.brandSubtle,
          color: t.brand,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontSize: size * 0.34,
          fontWeight: 500,
          fontFamily: FONT_STACK,
        }}
      >
        {content}
      </div>
      {dotEl}
    </div>
  );
}

function dotBase(d: number) {
  return {
    position: 'absolute' as const,
    right: -1,
    bottom: -1,
    width: d,
    height: d,
    boxSizing: 'border-box' as const,
    borderRadius: '50%',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
  };
}
