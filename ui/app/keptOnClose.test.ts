import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import { applyLanguage, initI18n, translate } from '../resources/i18n';
import { KEPT_ON_CLOSE_EVENT, listenKeptOnClose } from './keptOnClose';

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

describe('the notice of a window kept on close', () => {
  let hub: FakeHub;
  beforeEach(() => {
    hub = createFakeHub();
    setTransport(hub.window('main'));
  });

  it.each(['tr', 'en', 'fr', 'ru'])('%s: one notification naming the tray setting', async (lng) => {
    await applyLanguage(lng);
    hub.handle('plugin:notification|notify', () => null);
    const stop = await listenKeptOnClose();
    hub.emitTo('main', KEPT_ON_CLOSE_EVENT, { label: 'main' });
    hub.emitTo('settings', KEPT_ON_CLOSE_EVENT, { label: 'settings' });
    await hub.flush();
    stop();
    const sent = hub.callsOf('plugin:notification|notify').map((c) => c.args) as {
      options: { title: string; body: string };
    }[];
    expect(sent).toHaveLength(1);
    const { title, body } = sent[0].options;
    expect(title).toBe(translate('common:system.keptOnClose.title'));
    expect(body).toContain(translate('settings:general.tray.label'));
    expect(body).not.toMatch(/\{\{|\}\}|general\.tray/);
  });
});
