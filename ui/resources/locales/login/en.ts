// The en texts the sign-in window shows: its own, the shared words, its frame's buttons and the
// crash notice. The rest of the language follows after the window's first frame.
import common from '../en/common';
import chatWindow from '../en/chatWindow';
import auth from '../en/auth';

export default { common, chat: chatWindow, auth };
