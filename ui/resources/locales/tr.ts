// Every tr table, one chunk of its own: a window loads only the languages it shows.
import common from './tr/common';
import chat from './tr/chat';
import calls from './tr/calls';
import settings from './tr/settings';
import auth from './tr/auth';
import notifications from './tr/notifications';
import errors from './tr/errors';

export default { common, chat, calls, settings, auth, notifications, errors };
