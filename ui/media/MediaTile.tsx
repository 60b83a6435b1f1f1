// A square tile of an image or video in a gallery: its thumbnail, or the full picture when the
// server gave no thumbnail, or a type icon on the file's colour.
import { useState } from 'react';
import { Film, Image as ImageIcon } from 'lucide-react';
import { colorFor } from '../resources/presenters';
import { useTheme } from '../resources/theme';
import { useMediaUrl } from './hooks';
import { tipProps } from '../resources/components';

export interface MediaTileItem {
  fileId: string;
  name: string;
  mime: string;
  thumbnailUrl?: string;
}

export function MediaTile({
  item,
  onOpen,
  size,
}: {
  item: MediaTileItem;
  onOpen: () => void;
  size?: number;
}) {
  const { t: tk } = useTheme();
  const image = item.mime.startsWith('image/');
  const [thumbFailed, setThumbFailed] = useState(false);
  const useThumb = image && !!item.thumbnailUrl && !thumbFailed;
  const fallback = useMediaUrl(image && !useThumb ? item.fileId : undefined);
  const src = useThumb ? item.thumbnailUrl : image ? fallback.url : undefined;
  return (
    <button
      type="button"
      data-qa="media-tile"
      {...tipProps(item.name)}
      aria-label={item.name}
      onClick={onOpen}
      style={{
        width: size ?? '100%',
        height: size,
        aspectRatio: size ? undefined : '1 / 1',
        padding: 0,
        border: 'none',
        borderRadius: 6,
        overflow: 'hidden',
        cursor: 'pointer',
        background: colorFor(item.fileId),
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        color: '#fff',
      }}
    >
      {src ? (
        <img
          src={src}
          alt=""
          onError={useThumb ? () => setThumbFailed(true) : undefined}
          style={{ width: '100%', height: '100%', objectFit: 'cover' }}
        />
      ) : item.mime.startsWith('video/') ? (
        <Film size={20} color={tk.onBrand} />
      ) : (
        <ImageIcon size={20} color={tk.onBrand} />
      )}
    </button>
  );
}
