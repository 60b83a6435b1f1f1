// The one-line texts of system messages (group changes, calls, tasks).
import { translate } from '../i18n';
import { formatClock } from './format';
import type { SystemEventParams } from './types';

const ev = (name: string, vars?: Record<string, unknown>) => translate(`chat:event.${name}`, vars);

export function systemEventText(kind: string | null | undefined, params?: SystemEventParams | null): string {
  const p: SystemEventParams = params ?? {};
  const actor = p.actorName || p.byName || '';
  const target = p.targetName || p.name || p.memberName || '';
  const aktor = () => actor || ev('someAdmin');
  const hedef = () => target || ev('someMember');
  const taskActor = () => actor || ev('someMemberCap');
  const baslik = p.title || '';

  switch (kind) {
    case 'group_created':
      return p.name
        ? ev('groupCreatedNamed', { aktor: aktor(), ad: p.name })
        : ev('groupCreated', { aktor: aktor() });
    case 'group_renamed':
      return ev('groupRenamed', { aktor: aktor(), ad: p.name || '' });
    case 'group_avatar_changed':
      return ev(p.action === 'removed' ? 'groupAvatarRemoved' : 'groupAvatarSet', { aktor: aktor() });
    case 'member_added':
      return ev('memberAdded', { aktor: aktor(), hedef: hedef() });
    case 'member_removed':
      return ev('memberRemoved', { aktor: aktor(), hedef: hedef() });
    case 'member_left':
      return ev('memberLeft', { aktor: taskActor() });
    case 'admin_granted':
      return ev('adminGranted', { aktor: aktor(), hedef: hedef() });
    case 'admin_revoked':
      return ev('adminRevoked', { aktor: aktor(), hedef: hedef() });
    case 'call_ended': {
      const secs =
        typeof p.durationSeconds === 'number' && Number.isFinite(p.durationSeconds) ? p.durationSeconds : 0;
      return ev(p.media === 'video' ? 'callEndedVideo' : 'callEndedVoice', { sure: formatClock(secs) });
    }
    case 'missed_call':
      return ev(
        p.media === 'video' ? 'missedCallVideo' : p.media === 'audio' ? 'missedCallVoice' : 'missedCall',
      );
    case 'task_created':
      return ev('taskCreated', { aktor: taskActor(), baslik });
    case 'task_created_assigned':
      return ev('taskCreatedAssigned', { aktor: taskActor(), hedef: hedef(), baslik });
    case 'task_assigned':
      if (p.actorUserId != null && p.actorUserId === p.targetUserId) {
        return ev('taskSelfAssigned', { aktor: taskActor(), baslik });
      }
      return ev('taskAssigned', { aktor: taskActor(), hedef: hedef(), baslik });
    case 'task_unassigned':
      return ev('taskUnassigned', { aktor: taskActor(), baslik });
    case 'task_completed':
      return ev('taskCompleted', { aktor: taskActor(), baslik });
    case 'task_reopened':
      return ev('taskReopened', { aktor: taskActor(), baslik });
    default:
      return ev('conversationUpdated');
  }
}
