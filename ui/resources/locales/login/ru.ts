// The ru texts the sign-in window shows: its own, the shared words, its frame's buttons and the
// crash notice. The rest of the language follows after the window's first frame.
import common from '../ru/common';
import chatWindow from '../ru/chatWindow';
import auth from '../ru/auth';

export default { common, chat: chatWindow, auth };
