// The media parts of a bubble: the image tile (its thumbnail through the media hooks), the voice
// bubble the front-end media plugs in, the file row, and the cross that takes back an upload.
import type { ComponentType, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { File as FileIcon, Image as ImageIcon, Mic, RotateCw } from 'lucide-react';
import { useMediaUrl } from '../../media/hooks';
export { CancelUpload } from '../../media/CancelUpload';
import type { MessageFileView } from '../../resources/presenters';
import { tipProps } from '../../resources/components';

export interface ImageTileProps {
  fileId: string;
  color: string;
  label?: string;
  onOpen: () => void;
}

export function ImageTile({ fileId, color, label, onOpen }: ImageTileProps) {
  const { t } = useTranslation('chat');
  const { url, failed, retry } = useMediaUrl(fileId || undefined);
  // A picture that cannot be loaded offers another try instead of an empty viewer.
  const activate = failed ? retry : onOpen;
  return (
    <div
      className="imageTile"
      role="button"
      tabIndex={0}
      data-state={url ? 'loaded' : failed ? 'failed' : 'loading'}
      {...tipProps(failed ? t('chat:media.loadFailedRetry') : undefined)}
      onClick={activate}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') activate();
      }}
      style={{
        width: 240,
        height: 160,
        borderRadius: 10,
        overflow: 'hidden',
        position: 'relative',
        cursor: 'pointer',
        background: `linear-gradient(135deg, ${color}, ${color}88)`,
      }}
    >
      {url ? (
        <img src={url} alt={label ?? ''} style={{ width: '100%', height: '100%', objectFit: 'cover' }} />
      ) : (
        <span
          style={{
            position: 'absolute',
            left: 8,
            bottom: 6,
            // Room for the time and ticks that lie in the corner.
            right: 56,
            overflow: 'hidden',
            whiteSpace: 'nowrap',
            color: '#fff',
            fontSize: 11,
            display: 'flex',
            gap: 4,
            alignItems: 'center',
          }}
        >
          {failed ? <RotateCw size={12} /> : <ImageIcon size={12} />}
          {failed ? t('chat:media.loadFailedRetry') : label}
        </span>
      )}
    </div>
  );
}

export interface VoiceTileProps {
  file: MessageFileView;
  uploading: boolean;
  onRetry: () => void;
  /** Present while the recording is on its way and can still be taken back. */
  onCancel?: () => void;
  isIn?: boolean;
}

export interface VoicePlayerProps {
  voice: MessageFileView;
  isIn: boolean;
  uploading: boolean;
  onRetry: () => void;
  onCancel?: () => void;
}

// The voice player is filled in by the front-end media; until then the tile shows the length only.
export const bubbleMedia: { VoicePlayer?: ComponentType<VoicePlayerProps> } = {};

export function VoiceTile({ file, uploading, onRetry, onCancel, isIn = false }: VoiceTileProps) {
  const Player = bubbleMedia.VoicePlayer;
  if (Player)
    return <Player voice={file} isIn={isIn} uploading={uploading} onRetry={onRetry} onCancel={onCancel} />;
  const secs = Math.round((file.durationMs ?? 0) / 1000);
  return (
    <div className="voiceTile" style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 180 }}>
      <Mic size={16} />
      <span>{`${String(Math.floor(secs / 60))}:${String(secs % 60).padStart(2, '0')}`}</span>
    </div>
  );
}

export interface FileRowProps {
  file: MessageFileView;
  status: string;
  trailing?: ReactNode;
  below?: ReactNode;
  onOpen?: () => void;
  title?: string;
}

export function FileRow({ file, status, trailing, below, onOpen, title }: FileRowProps) {
  return (
    <div className="fileRow" style={{ minWidth: 220 }}>
      <div
        onClick={onOpen}
        {...tipProps(title)}
        style={{ display: 'flex', alignItems: 'center', gap: 10, cursor: onOpen ? 'pointer' : undefined }}
      >
        <FileIcon size={22} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div
            style={{ fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
          >
            {file.name}
          </div>
          <div style={{ fontSize: 11, opacity: 0.8 }}>{status}</div>
        </div>
        {trailing}
      </div>
      {below}
    </div>
  );
}
