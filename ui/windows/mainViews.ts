// Fills the main window's slots with the features' views: the frame's screens, tabs and
// dialogs, the conversation's bars, the details panel's task list, and the voice recorder and
// player in the composer and bubbles.
import { CallsTab } from '../calls/tab/CallsTab';
import { ActivityTab } from '../chat/activity/ActivityTab';
import { ConnectionBanner } from '../chat/banner/ConnectionBanner';
import { SplashScreen } from '../chat/banner/SplashScreen';
import { ChatListPanel } from '../chat/chatlist/ChatListPanel';
import { provideComposerMedia } from '../chat/conversation/composerMedia';
import { bubbleMedia } from '../chat/conversation/mediaParts';
import { ConversationPane, conversationSlots } from '../chat/conversation/MessageList';
import { DetailsPane } from '../chat/details/ChatDetails';
import { detailsSlots } from '../chat/details/slots';
import { AddMembersDialog } from '../chat/dialogs/AddMembersDialog';
import { ArchiveNoticeDialog, ConfirmDialog } from '../chat/dialogs/ConfirmDialog';
import { ForwardDialog } from '../chat/dialogs/ForwardDialog';
import { LogoutDialog } from '../chat/dialogs/LogoutDialog';
import { MessageInfoDialog } from '../chat/dialogs/MessageInfoDialog';
import { NewChatDialog } from '../chat/dialogs/NewChatDialog';
import { StatusMessageDialog } from '../chat/dialogs/StatusMessageDialog';
import { DirectoryTab } from '../chat/directory/DirectoryTab';
import { MyProfileDialog } from '../chat/profile/MyProfileDialog';
import { PresenceMenu } from '../chat/rail/PresenceMenu';
import { Rail } from '../chat/rail/Rail';
import { ChatSearchBar } from '../chat/search/ChatSearchBar';
import { QuickSwitcher } from '../chat/switcher/QuickSwitcher';
import { ChatDetailsTasks } from '../chat/tasks/ConversationTasks';
import { MyTasksTab } from '../chat/tasks/MyTasksTab';
import { NewTaskPopover } from '../chat/tasks/NewTaskPopover';
import { TaskStrip } from '../chat/tasks/TaskStrip';
import { FilesTab } from '../media/FilesTab';
import { MediaViewer } from '../media/MediaViewer';
import { canRecordVoice } from '../media/voice';
import { VoiceBubble } from '../media/VoiceBubble';
import { VoiceRecorder } from '../media/VoiceRecorder';
import { fillFrameSlots } from './frame/slots';

fillFrameSlots({
  Rail,
  ChatListPanel,
  MessageList: ConversationPane,
  ChatDetails: DetailsPane,
  CallsTab,
  DirectoryTab,
  ActivityTab,
  FilesTab,
  MyTasksTab,
  QuickSwitcher,
  PresenceMenu,
  ConnectionBanner,
  SplashScreen,
  ConfirmDialog,
  ArchiveNoticeDialog,
  MediaViewer,
  dialogs: {
    newchat: NewChatDialog,
    forward: ForwardDialog,
    logout: LogoutDialog,
    status: StatusMessageDialog,
    addmembers: AddMembersDialog,
    msginfo: MessageInfoDialog,
    profile: MyProfileDialog,
  },
});
conversationSlots.SearchBar = ChatSearchBar;
conversationSlots.TaskBar = TaskStrip;
conversationSlots.TaskPopover = NewTaskPopover;
detailsSlots.Tasks = ChatDetailsTasks;
provideComposerMedia({ canRecordVoice, VoiceRecorder });
bubbleMedia.VoicePlayer = VoiceBubble;
