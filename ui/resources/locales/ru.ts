// Every ru table, one chunk of its own: a window loads only the languages it shows. The part the
// sign-in window draws first is a chunk of its own (./login/ru), which this one builds on.
import { withLoginPart } from './types';
import first from './login/ru';
import chat from './ru/chat';
import calls from './ru/calls';
import settings from './ru/settings';
import notifications from './ru/notifications';
import errors from './ru/errors';

export default withLoginPart(first, { chat, calls, settings, notifications, errors });
