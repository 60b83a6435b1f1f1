// Puts the navigation views into the main window's frame: rail and presence menu, chat list,
// quick switcher, connection banner and splash; the search bar goes above the conversation.
import { fillFrameSlots } from '../app/frame/slots';
import { conversationSlots } from './conversation/MessageList';
import { ConnectionBanner } from './banner/ConnectionBanner';
import { SplashScreen } from './banner/SplashScreen';
import { ChatListPanel } from './chatlist/ChatListPanel';
import { PresenceMenu } from './rail/PresenceMenu';
import { Rail } from './rail/Rail';
import { ChatSearchBar } from './search/ChatSearchBar';
import { QuickSwitcher } from './switcher/QuickSwitcher';

fillFrameSlots({ Rail, ChatListPanel, QuickSwitcher, PresenceMenu, ConnectionBanner, SplashScreen });
conversationSlots.SearchBar = ChatSearchBar;
