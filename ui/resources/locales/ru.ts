// Every ru table, one chunk of its own: a window loads only the languages it shows.
import common from './ru/common';
import chat from './ru/chat';
import calls from './ru/calls';
import settings from './ru/settings';
import auth from './ru/auth';
import notifications from './ru/notifications';
import errors from './ru/errors';

export default { common, chat, calls, settings, auth, notifications, errors };
