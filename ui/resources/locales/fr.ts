// Every fr table, one chunk of its own: a window loads only the languages it shows. The part the
// sign-in window draws first is a chunk of its own (./login/fr), which this one builds on.
import { withLoginPart } from './types';
import first from './login/fr';
import chat from './fr/chat';
import calls from './fr/calls';
import settings from './fr/settings';
import notifications from './fr/notifications';
import errors from './fr/errors';

export default withLoginPart(first, { chat, calls, settings, notifications, errors });
