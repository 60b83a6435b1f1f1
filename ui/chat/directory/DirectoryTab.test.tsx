import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { DirectoryPerson } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore } from '../../store';
import { MyProfileDialog } from '../profile/MyProfileDialog';
import { inTurkish } from '../tasks/testTurkish';
import { DirectoryTab } from './DirectoryTab';

beforeAll(inTurkish);
const initial = appStore.getState();
afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

const person: DirectoryPerson = {
  userId: 'u1',
  name: 'Cem Ak',
  title: 'Muhasip',
  email: 'cem@acme.test',
  initials: 'CA',
  ext: '101',
  dept: 'Muhasebe',
  loc: 'İstanbul',
};
const wrap = (node: React.ReactNode) =>
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 1000, itemHeight: 50 }}>
      <ThemeProvider>{node}</ThemeProvider>
    </VirtuosoMockContext.Provider>,
  );

describe('DirectoryTab', () => {
  it('with the directory failed, typed text shows the no-result line rather than the failure', () => {
    appStore.setState({ directory: [], dirState: 'error' });
    wrap(<DirectoryTab />);
    expect(screen.getByTestId('dir-empty').textContent).toContain('Rehber yüklenemedi');
    fireEvent.change(screen.getByPlaceholderText('Ad veya departman ara'), { target: { value: 'x' } });
    expect(screen.getByTestId('dir-empty').textContent).toBe('"x" için sonuç yok');
  });

  it.each([
    ['copied', async () => {}, 'E-posta adresi kopyalandı'],
    ['refused', async () => Promise.reject(new Error('no')), 'E-posta adresi kopyalanamadı'],
  ])('copying the e-mail from the row menu, %s', async (_, writeText, toast) => {
    const showToast = vi.fn();
    const write = vi.fn(writeText);
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText: write } as unknown as Clipboard);
    appStore.setState({ directory: [person], dirState: 'loaded', showToast });
    wrap(<DirectoryTab />);
    fireEvent.contextMenu(screen.getByTestId('dir-row'));
    await act(async () => void fireEvent.click(screen.getByText('E-posta adresini kopyala')));
    expect(write).toHaveBeenCalledWith('cem@acme.test');
    expect(showToast.mock.calls[0][0]).toBe(toast);
  });

  it('selecting a row shows the profile card with its details', () => {
    appStore.setState({ directory: [person], dirState: 'loaded' });
    wrap(<DirectoryTab />);
    fireEvent.keyDown(screen.getByTestId('dir-row'), { key: 'Enter' });
    expect(appStore.getState().dirSel).toBe('u1');
    expect(screen.getByTestId('dir-card').textContent).toContain('İstanbul');
  });
});

describe('MyProfileDialog', () => {
  it('keeps the photo control inert while an upload runs', async () => {
    let finish!: () => void;
    const updateMyAvatar = vi.fn(() => new Promise<void>((r) => (finish = r)));
    appStore.setState({ me: { userId: 'me', name: 'Ben Kendim' }, dialog: 'profile', updateMyAvatar });
    wrap(<MyProfileDialog />);
    const input = screen.getByTestId('profile-photo-input');
    const file = new File(['x'], 'a.png', { type: 'image/png' });
    await act(async () => void fireEvent.change(input, { target: { files: [file] } }));
    expect(updateMyAvatar).toHaveBeenCalledWith(file);
    expect((screen.getByTestId('profile-photo') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => void fireEvent.change(input, { target: { files: [file] } }));
    expect(updateMyAvatar).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect((screen.getByTestId('profile-photo') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByTestId('profile-department').textContent).toBe('—');
  });
});
