// Every en table, one chunk of its own: a window loads only the languages it shows.
import common from './en/common';
import chat from './en/chat';
import calls from './en/calls';
import settings from './en/settings';
import auth from './en/auth';
import notifications from './en/notifications';
import errors from './en/errors';

export default { common, chat, calls, settings, auth, notifications, errors };
