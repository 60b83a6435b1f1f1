// Every en table, one chunk of its own: a window loads only the languages it shows. The part the
// sign-in window draws first is a chunk of its own (./login/en), which this one builds on.
import { withLoginPart } from './types';
import first from './login/en';
import chat from './en/chat';
import calls from './en/calls';
import settings from './en/settings';
import notifications from './en/notifications';
import errors from './en/errors';

export default withLoginPart(first, { chat, calls, settings, notifications, errors });
