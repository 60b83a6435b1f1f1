// Puts the files tab and the media viewer into the main window's frame, and the voice recorder
// and player into the conversation's composer and bubbles.
import { fillFrameSlots } from '../app/frame/slots';
import { provideComposerMedia } from '../chat/conversation/composerMedia';
import { bubbleMedia } from '../chat/conversation/mediaParts';
import { FilesTab } from './FilesTab';
import { MediaViewer } from './MediaViewer';
import { canRecordVoice } from './voice';
import { VoiceBubble } from './VoiceBubble';
import { VoiceRecorder } from './VoiceRecorder';

fillFrameSlots({ FilesTab, MediaViewer });
provideComposerMedia({ canRecordVoice, VoiceRecorder });
bubbleMedia.VoicePlayer = VoiceBubble;
