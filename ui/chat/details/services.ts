// The one server read of the details panel: pages of a conversation's shared media and files.
import { deps } from '../../store';
import { toGalleryPage, type GalleryPage } from './gallery';

export type GalleryKind = 'media' | 'file';

export async function fetchGalleryPage(
  convId: string,
  kind: GalleryKind,
  cursor?: string | null,
): Promise<GalleryPage> {
  return toGalleryPage(await deps.api.gallery(convId, kind, cursor ?? undefined));
}
