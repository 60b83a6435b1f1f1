// Entry of every window's page.
import './app/styles.css';
import './app/tones';
import { startWindow } from './app/startup';

void startWindow();
