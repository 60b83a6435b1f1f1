// Puts the calls tab into the main window's frame.
import { fillFrameSlots } from '../../app/frame/slots';
import { CallsTab } from './CallsTab';

fillFrameSlots({ CallsTab });
