// The store's way into the upload queue: files and voice messages from the composer, retrying a
// failed upload, and the avatar pictures.
import { captionSlots } from './attachments';
import { registerAvatarHeal } from '../resources/components/avatarHeal';
import { forgetDownloadHistoryCopy } from './downloads';
import {
  cancelUpload,
  enqueueUpload,
  fileMessage,
  forgetUpload,
  parkUpload,
  resetUploads,
  resumeParkedUploads,
  scheduleUpload,
  updateMessage,
  uploadAvatar,
  uploadDeps,
  uploads,
} from './uploads';
import { clearMediaUrls, mediaCacheEnsureOwner, mediaCacheWipe } from './urls';
import type { ChatItem, Mention, MessageView } from '../resources/presenters';
import { configureStore, deps } from '../store/deps';
import { toMe } from '../store/helpers';
import { patchDirectAvatars } from '../store/model/chats';
import { findMessageIn, previewOf } from '../store/model/messageView';
import { madePreview } from '../store/slices/chatTexts';
import { moduleState } from '../store/module';
import type { AppActions, GetState, SetState, Slice } from '../store/types';

export type MediaActions = Pick<
  AppActions,
  'sendFiles' | 'sendVoice' | 'retryUpload' | 'cancelUpload' | 'updateMyAvatar' | 'updateGroupAvatar'
>;

const online = (get: GetState) => get().conn === 'connected' || get().conn === 'flash';

function failureText(e: unknown, fallback: string): string {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return text || fallback;
}

// The chat list's line once a message on its way is taken back: the message before it, if loaded.
function withLastOf(chat: ChatItem, list: readonly MessageView[]): ChatItem {
  const last = list.at(-1);
  if (!last) return chat;
  const text = madePreview(chat.id, () => previewOf(last, !last.in, chat.group ? last.who : null));
  return { ...chat, last: text };
}

function convOfMessage(get: GetState, id: string): string | undefined {
  for (const [convId, list] of Object.entries(get().msgs)) if (list.some((m) => m.id === id)) return convId;
  return undefined;
}

// A broken avatar usually means an expired address: fresh records carry new ones.
async function healPersonAvatars(set: SetState, get: GetState): Promise<void> {
  if (!get().authed) return;
  await Promise.allSettled([
    get().refreshDirectory(),
    (async () => {
      const me = toMe((await deps.api.me()).user);
      if (me && get().authed) set((s) => ({ me: s.me ? { ...s.me, ...me } : me }));
    })(),
  ]);
  const s = get();
  const byUser = new Map(s.directory.map((p) => [p.userId, p.avatarUrl] as const));
  const chats = patchDirectAvatars(s.chats, byUser, s.me);
  if (chats) set({ chats });
}

/** Plugs the media modules into the store's sign-out, reconnect and start-up steps. */
export function plugMedia(set: SetState, get: GetState): void {
  registerAvatarHeal('person', () => healPersonAvatars(set, get));
  registerAvatarHeal('group', async () => {
    if (get().authed) await get().refreshConversations();
  });
  configureStore({
    media: {
      ensureOwner: mediaCacheEnsureOwner,
      wipe: mediaCacheWipe,
      clearUrls: clearMediaUrls,
      resumeParkedUploads: () => resumeParkedUploads(set),
      resetUploads: () => {
        resetUploads();
        forgetDownloadHistoryCopy();
      },
    },
  });
}

export const mediaSlice: Slice<MediaActions> = (set, get) => {
  const start = (ids: string[], chained: boolean) => {
    if (online(get)) {
      if (chained) for (let i = 0; i + 1 < ids.length; i++) uploads.chain.set(ids[i], ids[i + 1]);
      if (chained) scheduleUpload(ids[0], set);
      else for (const id of ids) scheduleUpload(id, set);
    } else {
      for (const id of ids) parkUpload(id, uploads.jobs.get(id)!.convId, set);
    }
  };

  return {
    sendFiles(files, convId, captions, mentions?: Mention[]) {
      const target = convId ?? get().sel;
      const list = files.filter((f): f is File => f instanceof Blob) as File[];
      if (!target || list.length === 0) return [];
      const slots = captions ?? captionSlots(list.length);
      const ids = list.map((file, i) => {
        const caption = slots[i];
        return enqueueUpload(target, file, set, get, undefined, caption, caption ? mentions : undefined);
      });
      start(ids, true);
      return ids;
    },

    sendVoice(file, voice, convId) {
      const target = convId ?? get().sel;
      if (!target || !(file instanceof Blob)) return;
      const id = enqueueUpload(target, file as File, set, get, voice);
      start([id], false);
    },

    retryUpload(uploadId) {
      const job = uploads.jobs.get(uploadId);
      const convId = job?.convId ?? convOfMessage(get, uploadId) ?? get().sel;
      if (!convId) return;
      const msg = findMessageIn(get().msgs, uploadId);
      const fileId = msg?.file?.fileId || msg?.img?.fileId;
      if (msg && fileId) {
        // The file reached the server; only its chat message failed.
        updateMessage(set, convId, uploadId, (m) => ({
          ...m,
          state: 'sending',
          ...(m.file ? { file: { ...m.file, failed: undefined } } : {}),
        }));
        moduleState.pendingAcks.set(uploadId, convId);
        uploadDeps
          .sendMessage(fileMessage(uploadId, convId, fileId, msg.text, msg.mentions))
          .then(() => {
            uploads.jobs.delete(uploadId);
          })
          .catch(() => updateMessage(set, convId, uploadId, (m) => ({ ...m, state: 'failed' })));
        return;
      }
      if (!job) return;
      set((s) => ({
        msgs: { ...s.msgs, [convId]: (s.msgs[convId] ?? []).filter((m) => m.id !== uploadId) },
      }));
      forgetUpload(uploadId);
      scheduleUpload(enqueueUpload(convId, job.file, set, get, job.voice, job.caption, job.mentions), set);
    },

    cancelUpload(uploadId) {
      const convId = uploads.jobs.get(uploadId)?.convId ?? convOfMessage(get, uploadId);
      if (!cancelUpload(uploadId, set) || !convId) return;
      moduleState.pendingAcks.delete(uploadId);
      set((s) => {
        const list = (s.msgs[convId] ?? []).filter((m) => m.id !== uploadId);
        return {
          msgs: { ...s.msgs, [convId]: list },
          chats: s.chats.map((c) => (c.id === convId ? withLastOf(c, list) : c)),
        };
      });
    },

    async updateMyAvatar(file) {
      try {
        const answer = (await uploadAvatar(file as File, { kind: 'me' })) as {
          avatarUrl?: string | null;
          avatarFileId?: string | null;
        };
        const avatarUrl = answer?.avatarUrl ?? null;
        const avatarFileId = answer?.avatarFileId ?? null;
        set((s) => ({
          me: s.me ? { ...s.me, avatarUrl, avatarFileId } : s.me,
          directory: s.me
            ? s.directory.map((p) =>
                p.userId === s.me!.userId ? { ...p, avatarUrl: avatarUrl ?? undefined } : p,
              )
            : s.directory,
        }));
      } catch (e) {
        get().showToast(failureText(e, 'Fotoğraf yüklenemedi'), { kind: 'error' });
      }
    },

    async updateGroupAvatar(convId, file) {
      try {
        const answer = (await uploadAvatar(file as File, { kind: 'group', convId })) as {
          avatarUrl?: string | null;
        };
        const avatarUrl = answer?.avatarUrl ?? undefined;
        set((s) => ({ chats: s.chats.map((c) => (c.id === convId ? { ...c, avatarUrl } : c)) }));
      } catch (e) {
        get().showToast(failureText(e, 'Grup fotoğrafı yüklenemedi'), { kind: 'error' });
      }
    },
  };
};
