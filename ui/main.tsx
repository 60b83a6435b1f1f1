// Entry of every window's page.
import './app/styles.css';
import './app/tones';
import { startWindow } from './windows/startup';

void startWindow();
