// The tr texts the sign-in window shows: its own, the shared words, its frame's buttons and the
// crash notice. The rest of the language follows after the window's first frame.
import common from '../tr/common';
import chatWindow from '../tr/chatWindow';
import auth from '../tr/auth';

export default { common, chat: chatWindow, auth };
