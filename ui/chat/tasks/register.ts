// Puts the task views, the activity and directory tabs and the my-profile dialog into the main
// window's frame and the conversation pane.
import { fillFrameSlots } from '../../app/frame/slots';
import { ActivityTab } from '../activity/ActivityTab';
import { DirectoryTab } from '../directory/DirectoryTab';
import { MyProfileDialog } from '../profile/MyProfileDialog';
import { conversationSlots } from '../conversation/MessageList';
import { ChatDetailsTasks } from './ConversationTasks';
import { MyTasksTab } from './MyTasksTab';
import { NewTaskPopover } from './NewTaskPopover';
import { TaskStrip } from './TaskStrip';

conversationSlots.TaskBar = TaskStrip;
conversationSlots.TaskPopover = NewTaskPopover;

fillFrameSlots({
  ChatDetailsTasks,
  MyTasksTab,
  ActivityTab,
  DirectoryTab,
  dialogs: { profile: MyProfileDialog },
});
