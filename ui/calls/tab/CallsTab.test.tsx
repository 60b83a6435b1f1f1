import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, translate } from '../../resources/i18n';
import { ThemeProvider } from '../../resources/theme';
import { appStore } from '../../store';
// The window's store, with the calls slice the tab's actions belong to.
import '../../windows/store';
import type { CallEntry } from '../../resources/presenters';
import { CallsTab } from './CallsTab';
import { PstnDialer } from './PstnDialer';

beforeAll(async () => {
  await initI18n();
});

const entry = (over: Partial<CallEntry>): CallEntry => ({
  id: 'e1',
  callId: 'c1',
  dir: 'in',
  peerName: 'Ali Veli',
  peerUserId: 'u-ali',
  peerTitle: '',
  kind: 'audio',
  when: 'Bugün 09:00',
  startedAtMs: 1000,
  outcome: 'completed',
  ...over,
});

let dialPstn: ReturnType<typeof vi.fn>;
const initial = appStore.getState();

beforeEach(() => {
  localStorage.clear();
  dialPstn = vi.fn(async () => {});
  appStore.setState({
    me: { userId: 'u-me', pstnEnabled: true },
    callHistory: [],
    callsSeenAt: 0,
    directory: [],
    dialPstn: dialPstn as never,
    pstnStatus: null,
    pstnDialError: null,
    call: { phase: 'idle' },
  });
});
afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

const wrap = (node: React.ReactNode) => render(<ThemeProvider>{node}</ThemeProvider>);

describe('CallsTab', () => {
  it('marks the calls seen on opening and when the history changes, and filters missed calls', async () => {
    const refresh = vi.fn(async () => {});
    appStore.setState({
      refreshCallHistory: refresh,
      callHistory: [
        entry({ id: 'a' }),
        entry({ id: 'b', dir: 'missed', peerName: 'Cem', startedAtMs: 5000 }),
      ],
    });
    vi.spyOn(Date, 'now').mockReturnValue(7000);
    wrap(<CallsTab />);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(appStore.getState().callsSeenAt).toBe(7000);
    expect(localStorage.getItem('velmora.callsSeenAt')).toBe('7000');
    expect(screen.getAllByTestId('call-row')).toHaveLength(2);
    fireEvent.click(screen.getByText(translate('calls:tab.missed')));
    expect(screen.getAllByTestId('call-row')).toHaveLength(1);
    vi.mocked(Date.now).mockReturnValue(9000);
    act(() => appStore.setState({ callHistory: [entry({ id: 'z', dir: 'missed', startedAtMs: 8000 })] }));
    expect(appStore.getState().callsSeenAt).toBe(9000);
    vi.restoreAllMocks();
  });

  it('shows the explanatory pane instead of the dialer for a user without telephone calls', () => {
    appStore.setState({ me: { userId: 'u-me', pstnEnabled: false }, refreshCallHistory: async () => {} });
    const { container } = wrap(<CallsTab />);
    expect(screen.getByText(translate('calls:tab.heroTitle'))).toBeTruthy();
    expect(screen.getByText(translate('calls:tab.empty'))).toBeTruthy();
    // The tab takes its share of the frame's body row, so the pane centres in the whole view.
    const root = container.querySelector<HTMLElement>('.callsTab')!;
    expect(root.style.flexGrow).toBe('1');
  });

  it('offers redial for a telephone entry and deletes from the context menu', () => {
    const del = vi.fn(async () => {});
    appStore.setState({
      refreshCallHistory: async () => {},
      deleteCallEntry: del,
      callHistory: [
        entry({
          id: 'p',
          pstn: true,
          peerUserId: null,
          peerName: '+90 212 000 00 00',
          peerNumber: '+902120000000',
        }),
      ],
    });
    wrap(<CallsTab />);
    fireEvent.contextMenu(screen.getByTestId('call-row'));
    const items = screen.getAllByRole('menuitem').map((b) => b.textContent);
    expect(items).toEqual([translate('calls:pstn.history.redial'), translate('calls:tab.deleteEntry')]);
    fireEvent.click(screen.getAllByRole('menuitem')[0]);
    expect(dialPstn).toHaveBeenCalledWith('+902120000000');
  });
});

describe('PstnDialer', () => {
  const input = () => screen.getByLabelText(translate('calls:pstn.dialer.placeholder')) as HTMLInputElement;

  it('filters pasted text, caps at 32 characters and shows the display form of the number', () => {
    wrap(<PstnDialer />);
    fireEvent.change(input(), { target: { value: '+90+212-abc' } });
    expect(input().value).toBe('+90212');
    fireEvent.change(input(), { target: { value: '0 (212) 000-00-00' } });
    expect(screen.getByTestId('dial-hint').textContent).toBe('+90 212 000 00 00');
    fireEvent.change(input(), { target: { value: '1'.repeat(33) } });
    expect(input().value).toHaveLength(32);
  });

  it('opens the emergency notice for 112 and dials nothing', () => {
    wrap(<PstnDialer />);
    fireEvent.change(input(), { target: { value: '112' } });
    expect(screen.getByTestId('dial-hint').textContent).toBe(translate('calls:pstn.dialer.emergencyHint'));
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(screen.getByText(translate('calls:pstn.dialer.emergencyTitle'))).toBeTruthy();
    expect(dialPstn).not.toHaveBeenCalled();
  });

  it('dials a number with Enter and clears the input when no error was set', async () => {
    wrap(<PstnDialer />);
    fireEvent.change(input(), { target: { value: '02120000000' } });
    await act(async () => {
      fireEvent.keyDown(input(), { key: 'Enter' });
    });
    expect(dialPstn).toHaveBeenCalledWith('02120000000');
    expect(input().value).toBe('');
  });

  it('names the colleague behind an extension and refuses the own one', () => {
    appStore.setState({
      directory: [{ userId: 'u-cem', name: 'Cem', title: '', ext: '1234' } as never],
      pstnStatus: { extension: '2000' },
    });
    wrap(<PstnDialer />);
    fireEvent.change(input(), { target: { value: '1234' } });
    expect(screen.getByTestId('dial-hint').textContent).toBe(
      translate('calls:pstn.dialer.internalMatch', { ad: 'Cem' }),
    );
    fireEvent.change(input(), { target: { value: '2000' } });
    expect(screen.getByTestId('dial-hint').textContent).toBe(translate('calls:pstn.dialer.ownExtension'));
  });
});
