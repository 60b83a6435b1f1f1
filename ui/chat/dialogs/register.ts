// Puts the details panel, the conversation dialogs, the confirmation and the archive notice
// into the main window's frame.
import { fillFrameSlots } from '../../app/frame/slots';
import { DetailsPane } from '../details/ChatDetails';
import { AddMembersDialog } from './AddMembersDialog';
import { ArchiveNoticeDialog, ConfirmDialog } from './ConfirmDialog';
import { ForwardDialog } from './ForwardDialog';
import { LogoutDialog } from './LogoutDialog';
import { MessageInfoDialog } from './MessageInfoDialog';
import { NewChatDialog } from './NewChatDialog';
import { StatusMessageDialog } from './StatusMessageDialog';

fillFrameSlots({
  ChatDetails: DetailsPane,
  ConfirmDialog,
  ArchiveNoticeDialog,
  dialogs: {
    newchat: NewChatDialog,
    forward: ForwardDialog,
    logout: LogoutDialog,
    status: StatusMessageDialog,
    addmembers: AddMembersDialog,
    msginfo: MessageInfoDialog,
  },
});
