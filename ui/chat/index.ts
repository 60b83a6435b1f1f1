// Registers the chat views in the main window frame's slots.
import { fillFrameSlots } from '../app/frame/slots';
import { ConversationPane } from './conversation/MessageList';

fillFrameSlots({ MessageList: ConversationPane });
