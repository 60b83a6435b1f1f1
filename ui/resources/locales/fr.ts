// Every fr table, one chunk of its own: a window loads only the languages it shows.
import common from './fr/common';
import chat from './fr/chat';
import calls from './fr/calls';
import settings from './fr/settings';
import auth from './fr/auth';
import notifications from './fr/notifications';
import errors from './fr/errors';

export default { common, chat, calls, settings, auth, notifications, errors };
