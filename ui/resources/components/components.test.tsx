import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DARK_THEME, LIGHT_THEME } from '../theme/palette';
import { lowerTr } from '../text';

const heal = vi.hoisted(() => ({ failures: [] as string[], loads: [] as string[] }));
vi.mock('./avatarHeal', () => ({
  reportAvatarFailure: (kind: string) => {
    heal.failures.push(kind);
    return false;
  },
  reportAvatarLoaded: (kind: string) => heal.loads.push(kind),
}));
vi.mock('../i18n', () => ({ translate: (k: string) => k }));

const {
  Avatar,
  Button,
  CountBadge,
  DialogHeader,
  DirectorySearch,
  Modal,
  Select,
  Toggle,
  buttonProps,
  presenceState,
  useEscape,
} = await import('./index');

const t = LIGHT_THEME;

afterEach(() => {
  cleanup();
  heal.failures = [];
  heal.loads = [];
});

describe('presenceState', () => {
  it.each([
    [{ online: false, status: 'away' }, 'away'],
    [{ online: false, status: 'available' }, 'offline'],
    [{ online: true, status: 'dnd' }, 'busy'],
    [{ status: 'busy' }, 'busy'],
    [{ online: true, status: 'in a meeting' }, 'unknown'],
    [{ online: true }, 'online'],
    [{ status: 'available' }, 'online'],
    [{ online: true, status: '' }, 'online'],
    [{}, null],
  ])('%j → %s', (input, want) => {
    expect(presenceState(input)).toBe(want);
  });
});

describe('Avatar', () => {
  const dot = (c: HTMLElement) => c.querySelector<HTMLElement>('[data-presence]');

  it.each([
    [40, 11],
    [39, 10],
  ])('a %s px avatar has a %s px dot', (size, want) => {
    const { container } = render(<Avatar t={t} initials="AB" size={size} online />);
    expect(dot(container)!.style.width).toBe(`${want}px`);
  });

  it('draws the dnd bar, the away ring and no dot when offline or for groups', () => {
    const dnd = render(<Avatar t={t} initials="A" online status="dnd" />);
    expect(dot(dnd.container)!.style.background).toBe(t.danger);
    expect(dnd.container.querySelector('[data-dnd-bar]')).not.toBeNull();
    dnd.unmount();
    const away = render(<Avatar t={t} initials="A" status="away" dotBg="#123456" />);
    expect(dot(away.container)!.style.background).toBe('#123456');
    expect(dot(away.container)!.style.border).toBe(`2px solid ${t.online}`);
    away.unmount();
    expect(dot(render(<Avatar t={t} initials="A" online={false} />).container)).toBeNull();
    expect(dot(render(<Avatar t={t} group online />).container)).toBeNull();
  });

  it('colours an online dot by the status: green for null, muted when no status is given', () => {
    const a = render(<Avatar t={t} initials="A" online status={null} />);
    expect(dot(a.container)!.style.background).toBe(t.online);
    a.unmount();
    const b = render(<Avatar t={t} initials="A" online />);
    expect(dot(b.container)!.style.background).toBe(t.muted);
  });

  it('falls back to the initials on a failed picture, reports it once, and retries a new uri', () => {
    const { container, rerender } = render(<Avatar t={t} initials="AY" uri="a.png" />);
    fireEvent.error(container.querySelector('img')!);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('AY');
    expect(heal.failures).toEqual(['person']);
    rerender(<Avatar t={t} initials="AY" uri="b.png" />);
    const img = container.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('b.png');
    fireEvent.load(img);
    expect(heal.loads).toEqual(['person']);
  });

  it('shows the group icon when a group picture fails', () => {
    const { container } = render(<Avatar t={t} group uri="g.png" />);
    fireEvent.error(container.querySelector('img')!);
    expect(container.querySelector('svg')).not.toBeNull();
    expect(heal.failures).toEqual(['group']);
  });
});

describe('badges and buttons', () => {
  it.each([
    [0, null],
    [-3, null],
    [1250, '1250'],
  ])('count %s shows %s', (count, want) => {
    const { container } = render(<CountBadge count={count} />);
    expect(container.textContent || null).toBe(want);
  });

  it('draws a disabled primary on input with muted text and ignores clicks, yet stays focusable', () => {
    const onClick = vi.fn();
    render(<Button t={t} label="Kaydet" disabled onClick={onClick} />);
    const b = screen.getByRole('button');
    expect(b.style.background).toBe(t.input);
    expect(b.style.color).toBe(t.muted);
    fireEvent.click(b);
    expect(onClick).not.toHaveBeenCalled();
    b.focus();
    expect(document.activeElement).toBe(b);
  });

  it('keeps the danger background on a disabled danger button', () => {
    render(<Button t={DARK_THEME} label="Sil" variant="danger" disabled />);
    const b = screen.getByRole('button');
    expect(b.style.background).toBe(DARK_THEME.danger);
    expect(b.style.color).toBe(DARK_THEME.muted);
  });

  it('ignores clicks on a locked toggle', () => {
    const onChange = vi.fn();
    const { rerender } = render(<Toggle t={t} on={false} onChange={onChange} locked />);
    const sw = screen.getByRole('switch');
    expect(sw.style.opacity).toBe('0.55');
    fireEvent.click(sw);
    expect(onChange).not.toHaveBeenCalled();
    rerender(<Toggle t={t} on={false} onChange={onChange} />);
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});

describe('Modal', () => {
  it('closes on a press on the cover only', () => {
    const onClose = vi.fn();
    render(
      <Modal t={t} onClose={onClose}>
        <span>içerik</span>
      </Modal>,
    );
    fireEvent.mouseDown(screen.getByText('içerik'));
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector('[data-qa="modal-cover"]')!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('dialog parts', () => {
  it('shows back and close only when given, and the esc chip always', () => {
    const onBack = vi.fn();
    const onClose = vi.fn();
    const { rerender } = render(<DialogHeader t={t} title="Rehber" />);
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    expect(screen.getByText('esc')).toBeTruthy();
    rerender(<DialogHeader t={t} title="Rehber" onBack={onBack} onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'common:back' }));
    fireEvent.keyDown(screen.getByRole('button', { name: 'common:close' }), { key: 'Enter' });
    expect([onBack.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 1]);
  });

  it('focuses the directory search and reports every change', () => {
    const onChange = vi.fn();
    render(<DirectorySearch t={t} value="" onChange={onChange} />);
    const input = screen.getByPlaceholderText('Rehberde ara');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'ay' } });
    expect(onChange).toHaveBeenCalledWith('ay');
  });

  it('hands the chosen option text to the select caller', () => {
    const onChange = vi.fn();
    render(<Select t={t} value="Türkçe" options={['Türkçe', 'English']} onChange={onChange} />);
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'English' } });
    expect(onChange).toHaveBeenCalledWith('English');
  });
});

describe('useEscape and buttonProps', () => {
  function Esc({ onEsc, enabled }: { onEsc: () => void; enabled: boolean }) {
    useEscape(onEsc, enabled);
    return <input data-testid="field" onKeyDown={onFieldKey} />;
  }
  const onFieldKey = vi.fn();

  it('runs the handler and keeps Escape from the page, while other window listeners still run', () => {
    const onEsc = vi.fn();
    const windowListener = vi.fn();
    window.addEventListener('keydown', windowListener, true);
    const { rerender } = render(<Esc onEsc={onEsc} enabled />);
    fireEvent.keyDown(screen.getByTestId('field'), { key: 'Escape' });
    expect(onEsc).toHaveBeenCalledTimes(1);
    expect(onFieldKey).not.toHaveBeenCalled();
    expect(windowListener).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByTestId('field'), { key: 'a' });
    expect(onFieldKey).toHaveBeenCalledTimes(1);
    rerender(<Esc onEsc={onEsc} enabled={false} />);
    fireEvent.keyDown(screen.getByTestId('field'), { key: 'Escape' });
    expect(onEsc).toHaveBeenCalledTimes(1);
    expect(onFieldKey).toHaveBeenCalledTimes(2);
    window.removeEventListener('keydown', windowListener, true);
  });

  it.each([
    ['Enter', 1],
    [' ', 1],
    ['a', 0],
  ])('activates on %j', (key, calls) => {
    const activate = vi.fn();
    render(<div {...buttonProps(activate, 'Aç')}>x</div>);
    const el = screen.getByRole('button', { name: 'Aç' });
    expect(el.tabIndex).toBe(0);
    const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    act(() => void el.dispatchEvent(ev));
    expect(activate).toHaveBeenCalledTimes(calls);
    expect(ev.defaultPrevented).toBe(calls === 1);
  });
});

describe('lowerTr', () => {
  it('maps the dotted and dotless capitals by the Turkish rules', () => {
    expect(lowerTr('İSTANBUL IŞIK')).toBe('istanbul ışık');
    expect('İSTANBUL IŞIK'.toLowerCase()).not.toBe('istanbul ışık');
  });
});
