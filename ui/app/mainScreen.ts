// The main window's frame and the views that fill its slots; only the main window loads this.
// A feature that fills frame slots adds the import of its register module here.
export { MainWindowFrame } from './MainWindowFrame';
import '../chat';
import '../calls/tab/register';
import '../chat/nav-register';
import '../chat/dialogs/register';
import '../chat/tasks/register';
import '../media/register';
