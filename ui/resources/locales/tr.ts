// Every tr table, one chunk of its own: a window loads only the languages it shows. The part the
// sign-in window draws first is a chunk of its own (./login/tr), which this one builds on.
import { withLoginPart } from './types';
import first from './login/tr';
import chat from './tr/chat';
import calls from './tr/calls';
import settings from './tr/settings';
import notifications from './tr/notifications';
import errors from './tr/errors';

export default withLoginPart(first, { chat, calls, settings, notifications, errors });
