// The my-profile dialog: my photo (change or remove), name, title, status message and the
// company-managed identity fields, read-only.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Camera, Lock, Pencil } from 'lucide-react';
import { Avatar, DialogHeader, Modal, tipProps, useEscape } from '../../resources/components';
import { initials } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { useAppStore } from '../../store';

const text = (v: unknown) => (typeof v === 'string' && v.trim() ? v : '');

export function MyProfileDialog() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const me = useAppStore((s) => s.me);
  const self = useAppStore((s) => (s.me ? s.directory.find((p) => p.userId === s.me!.userId) : undefined));
  const tenantName = useAppStore((s) => s.tenant?.name);
  const statusMessage = useAppStore((s) => s.statusMessage);
  const myStatus = useAppStore((s) => s.myStatus);
  const openDialog = useAppStore((s) => s.openDialog);
  const updateMyAvatar = useAppStore((s) => s.updateMyAvatar);
  const removeMyAvatar = useAppStore((s) => s.removeMyAvatar);
  const [uploading, setUploading] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const close = () => openDialog(null);
  useEscape(close);

  const name = text(me?.name);
  const title = text(me?.title) || text(self?.title);
  const department = text(me?.department) || text(self?.dept);
  const photo = me?.avatarUrl ?? null;
  const company = tenantName || tr('companyLower');
  const choose = async (file: File | undefined) => {
    if (!file || uploading) return;
    setUploading(true);
    try {
      await updateMyAvatar(file);
    } finally {
      setUploading(false);
    }
  };
  const rows: [string, string][] = [
    ['profile.fullName', name],
    ['profile.email', text(me?.email)],
    ['profile.jobTitle', title],
    ['profile.department', department],
  ];

  return (
    <Modal t={t} w={420} onClose={close}>
      <DialogHeader t={t} title={tr('profile.title')} onClose={close} />
      <div style={{ padding: 20, overflowY: 'auto', fontFamily: FONT_STACK, color: t.text }}>
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
          <button
            type="button"
            data-testid="profile-photo"
            {...tipProps(tr('profile.changePhoto'))}
            aria-label={tr('profile.changePhoto')}
            aria-busy={uploading || undefined}
            disabled={uploading}
            onClick={() => picker.current?.click()}
            style={{
              position: 'relative',
              border: 'none',
              background: 'none',
              padding: 0,
              cursor: uploading ? 'default' : 'pointer',
              opacity: uploading ? 0.5 : 1,
              pointerEvents: uploading ? 'none' : undefined,
            }}
          >
            <Avatar
              t={t}
              size={88}
              initials={name ? initials(name) : '—'}
              uri={photo}
              online
              status={myStatus}
            />
            <span
              aria-hidden
              style={{
                position: 'absolute',
                right: 0,
                top: 0,
                width: 26,
                height: 26,
                borderRadius: 13,
                background: t.brand,
                display: 'grid',
                placeItems: 'center',
              }}
            >
              <Camera size={14} color={t.onBrand} />
            </span>
          </button>
          <input
            ref={picker}
            type="file"
            accept="image/*"
            hidden
            data-testid="profile-photo-input"
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = '';
              void choose(file);
            }}
          />
          {photo && (
            <button
              type="button"
              disabled={uploading}
              onClick={() => void removeMyAvatar()}
              style={{
                marginTop: 8,
                border: 'none',
                background: 'none',
                color: t.danger,
                cursor: 'pointer',
                fontFamily: FONT_STACK,
                fontSize: 12.5,
              }}
            >
              {tr('profile.removePhoto')}
            </button>
          )}
          <div style={{ fontSize: 17, fontWeight: 600, marginTop: 10 }}>{name || '—'}</div>
          {title && <div style={{ fontSize: 13, color: t.text2 }}>{title}</div>}
          <button
            type="button"
            onClick={() => openDialog('status')}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 6,
              marginTop: 8,
              border: 'none',
              background: 'none',
              color: t.text2,
              cursor: 'pointer',
              fontFamily: FONT_STACK,
              fontSize: 12.5,
            }}
          >
            <Pencil size={12} aria-hidden />
            {statusMessage && <span>“{statusMessage}”</span>}
          </button>
        </div>
        <div style={{ marginTop: 16, borderRadius: 12, background: t.surface, padding: '4px 14px' }}>
          {rows.map(([key, value]) => (
            <div
              key={key}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                padding: '9px 0',
                fontSize: 13,
                borderBottom: `0.5px solid ${t.border}`,
              }}
            >
              <Lock size={12} color={t.muted} aria-hidden />
              <span style={{ color: t.text2, flex: 1 }}>{tr(key)}</span>
              <span data-testid={`profile-${key.split('.')[1]}`}>{value || '—'}</span>
            </div>
          ))}
        </div>
        <div style={{ fontSize: 11.5, color: t.muted, marginTop: 12, textAlign: 'center' }}>
          {tr('profile.managedBy', { sirket: company })}
        </div>
      </div>
    </Modal>
  );
}
