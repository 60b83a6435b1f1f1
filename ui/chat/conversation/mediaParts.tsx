// The media parts of a bubble, behind the props the media hooks will feed: the image tile, the
// voice bubble and the file row. Until the front-end media lands they draw without loading state.
import type { ComponentType, ReactNode } from 'react';
import { File as FileIcon, Image as ImageIcon, Mic } from 'lucide-react';
import type { MessageFileView } from '../../resources/presenters';

export interface ImageTileProps {
  fileId: string;
  color: string;
  label?: string;
  onOpen: () => void;
}

export function ImageTile({ color, label, onOpen }: ImageTileProps) {
  return (
    <div
      className="imageTile"
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') onOpen();
      }}
      style={{
        width: 240,
        height: 160,
        borderRadius: 10,
        position: 'relative',
        cursor: 'pointer',
        background: `linear-gradient(135deg, ${color}, ${color}88)`,
      }}
    >
      <span
        style={{
          position: 'absolute',
          left: 8,
          bottom: 6,
          color: '#fff',
          fontSize: 11,
          display: 'flex',
          gap: 4,
        }}
      >
        <ImageIcon size={12} />
        {label}
      </span>
    </div>
  );
}

export interface VoiceTileProps {
  file: MessageFileView;
  uploading: boolean;
  onRetry: () => void;
  isIn?: boolean;
}

export interface VoicePlayerProps {
  voice: MessageFileView;
  isIn: boolean;
  uploading: boolean;
  onRetry: () => void;
}

// The voice player is filled in by the front-end media; until then the tile shows the length only.
export const bubbleMedia: { VoicePlayer?: ComponentType<VoicePlayerProps> } = {};

export function VoiceTile({ file, uploading, onRetry, isIn = false }: VoiceTileProps) {
  const Player = bubbleMedia.VoicePlayer;
  if (Player) return <Player voice={file} isIn={isIn} uploading={uploading} onRetry={onRetry} />;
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
        title={title}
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
