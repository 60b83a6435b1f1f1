// The main window's store, its frame and the views that fill the frame's slots; only the main
// window loads this. The store is installed first, before any module reaches it.
import './store';
import './mainViews';
export { MainWindowFrame } from './MainWindowFrame';
