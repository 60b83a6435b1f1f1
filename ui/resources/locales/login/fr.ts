// The fr texts the sign-in window shows: its own, the shared words, its frame's buttons and the
// crash notice. The rest of the language follows after the window's first frame.
import common from '../fr/common';
import chatWindow from '../fr/chatWindow';
import auth from '../fr/auth';

export default { common, chat: chatWindow, auth };
