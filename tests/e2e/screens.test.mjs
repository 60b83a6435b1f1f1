// Screenshots of the real executable on a 1600×1000 virtual display, kept as build artifacts under
// build/screenshots/: the sign-in window signed out and after an empty submit, and the signed-in
// main window in Turkish, in English after a live switch and in Turkish again. Along the way it
// checks the first language the system's locale gives, the fields' look against the theme's
// colours and font, the sign-in error text, the native window titles, the filter chips on one row,
// and that no English text is left after the switch back to Turkish.
//   tests/netns/run node --test tests/e2e/screens.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { addSecondLoopback, privateDesktop, removeSecondLoopback } from './desktop.mjs';
import { ROOT } from './harness.mjs';
import { quitClient, sleep, startClient, topLevelWindows, until } from '../smoke/pages.mjs';
import { dropConnections, SEED, workspace } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';

const EXE = process.env.VELMORA_EXE ?? path.join(ROOT, 'build/velmora');
const SHOTS = path.join(ROOT, 'build/screenshots');
const SCREEN = { width: 1600, height: 1000 };
const MAIN_TITLE = `velmora — ${SEED.acme.name}`;

let server;
const procs = [];
let desk;
let client;

let turkishLocale;

// The client's locale from LANG alone, as a desktop session without other locale variables has it;
// `installed` adds the Turkish locale compiled for this run.
function withLang(lang, { installed = false } = {}) {
  const env = { ...desk, LANG: lang };
  for (const name of ['LANGUAGE', 'LC_ALL', 'LC_MESSAGES', 'LOCPATH']) delete env[name];
  if (installed) env.LOCPATH = turkishLocale;
  return env;
}
const TURKISH = () => withLang('tr_TR.UTF-8', { installed: true });

async function stop(c) {
  if (!c) return;
  if (!(await quitClient(c))) {
    c.child.kill('SIGTERM');
    await Promise.race([c.exited, sleep(10_000)]);
  }
}

const windowNamed = (title) => topLevelWindows().find((w) => w.mapped && w.title === title);

// The window's part of the screen, as the user sees it; answers the file.
function shot(name, win) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name);
  const crop = `${win.width}x${win.height}+${win.x}+${win.y}`;
  execFileSync('import', ['-window', 'root', '-crop', crop, '+repage', file]);
  console.log(`screenshot: ${file}`);
  return file;
}

// Sets a field as typing does, so React sees the change.
const fill = (page, selector, value) =>
  page.run(`
    const el = document.querySelector(${JSON.stringify(selector)});
    if (!el) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(value)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);

// A field's look, and the theme's colours resolved the same way.
const fieldLook = (page, selector) =>
  page.run(`
    await document.fonts.ready;
    const el = document.querySelector(${JSON.stringify(selector)});
    const probe = document.createElement('span');
    document.body.append(probe);
    const colour = (v) => ((probe.style.color = 'var(' + v + ')'), getComputedStyle(probe).color);
    const theme = {
      border: colour('--border'),
      focus: colour('--focus'),
      danger: colour('--danger'),
      text: colour('--text'),
    };
    probe.remove();
    const cs = getComputedStyle(el);
    return {
      theme,
      border: cs.borderTopColor,
      borderWidth: cs.borderTopWidth,
      colour: cs.color,
      family: cs.fontFamily,
      size: cs.fontSize,
      interLoaded: document.fonts.check('13.5px Inter'),
      invalid: el.getAttribute('aria-invalid'),
    };`);

// Every text of the page a user can read or hear: text nodes and the labelling attributes.
const pageTexts = (page) =>
  page.run(`
    const out = new Set();
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n.parentElement?.closest('script, style')) continue;
      const t = n.textContent.trim();
      if (t) out.add(t);
    }
    for (const el of document.body.querySelectorAll('[aria-label], [placeholder], [data-tip], [title]'))
      for (const a of ['aria-label', 'placeholder', 'data-tip', 'title']) {
        const t = el.getAttribute(a)?.trim();
        if (t) out.add(t);
      }
    return [...out];`);

// Picks a language in the settings window, as the user does there.
const pickLanguage = (settings, label) =>
  settings.run(`
    const select = [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === ${JSON.stringify(label)}));
    if (!select) return false;
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, ${JSON.stringify(label)});
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;`);

before(async () => {
  addSecondLoopback();
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8098 });
  ({ env: desk } = await privateDesktop(procs, { screen: `${SCREEN.width}x${SCREEN.height}` }));
  // A Turkish locale of our own: the machine may have none installed.
  turkishLocale = path.join(desk.HOME, 'locale');
  fs.mkdirSync(turkishLocale);
  execFileSync('localedef', ['-i', 'tr_TR', '-f', 'UTF-8', path.join(turkishLocale, 'tr_TR.UTF-8')]);
  workspace.reset();
  workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 40, senderId: 'u-can' });
  workspace.conversations.seed({ id: 'mine', members: ['u-ada', 'u-ece'], count: 2, senderId: 'u-ada' });
});
after(async () => {
  await stop(client);
  for (const p of procs.reverse()) p.kill('SIGTERM');
  const closing = server?.close();
  dropConnections();
  await closing;
  removeSecondLoopback();
});

describe('the executable as a new user first sees it', () => {
  it('starts in the language the web view reports for the system locale', async () => {
    for (const [name, env, fixed] of [
      ['C.UTF-8', withLang('C.UTF-8'), 'en'],
      ['tr_TR.UTF-8 not installed', withLang('tr_TR.UTF-8'), null],
      ['tr_TR.UTF-8 installed', TURKISH(), 'tr'],
    ]) {
      const c = await startClient(EXE, env);
      try {
        const [tag, shown] = await until(`the sign-in form under ${name}`, () =>
          c.pages.login.run(
            `return document.querySelector('.workspaceInput') && [navigator.language, document.documentElement.lang];`,
          ),
        );
        console.log(`${name}: the web view reports ${tag}, the window shows ${shown}`);
        // A Turkish, French or Russian tag gives its language, anything else English.
        const byRule = /^(tr|fr|ru)(-|$)/i.exec(tag)?.[1].toLowerCase() ?? 'en';
        assert.equal(shown, byRule, name);
        if (fixed) assert.equal(shown, fixed, name);
      } finally {
        await stop(c);
      }
    }
  });

  it('the sign-in window: fields of the design system, an empty submit marks them, a refusal says why', async () => {
    client = await startClient(EXE, TURKISH());
    const login = client.pages.login;
    await until('the workspace field', () =>
      login.run(`return !!document.querySelector('.workspaceInput');`),
    );
    const focused = await fieldLook(login, '.workspaceInput');
    assert.equal(focused.border, focused.theme.focus);
    await login.run(`document.activeElement.blur(); return true;`);
    // The border's colour eases over 0.12 s.
    await sleep(300);
    const idle = await fieldLook(login, '.workspaceInput');
    await login.run(`document.querySelector('.workspaceInput').focus(); return true;`);
    assert.equal(idle.border, idle.theme.border);
    assert.equal(idle.colour, idle.theme.text);
    assert.equal(idle.borderWidth, '1px');
    assert.match(idle.family, /^"?Inter"?,/);
    assert.equal(idle.size, '13.5px');
    assert.ok(idle.interLoaded, 'Inter is loaded');
    shot('login-signed-out.png', windowNamed('velmora'));

    await fill(login, '.workspaceInput', 'acme');
    await login.run(`document.querySelector('.step-tenant button').click(); return true;`);
    await until('the sign-in step', () =>
      login.run(`return !!document.querySelector('.step-login .emailInput');`),
    );
    await login.run(`document.querySelector('.step-login button').click(); return true;`);
    await until('the marked fields', () =>
      login.run(`return document.querySelectorAll('.step-login [aria-invalid="true"]').length === 2;`),
    );
    // Let the focus ring settle before the picture.
    await sleep(300);
    for (const field of ['.emailInput', '.passwordInput']) {
      const look = await fieldLook(login, field);
      assert.equal(look.invalid, 'true', field);
      assert.equal(look.border, look.theme.danger, field);
      assert.equal(look.size, '13.5px', field);
    }
    assert.equal(
      await login.run(`return document.querySelector('[role="alert"]')?.textContent ?? null;`),
      null,
    );
    shot('login-empty-submit.png', windowNamed('velmora'));

    await fill(login, '.emailInput', 'ada@acme.test');
    await fill(login, '.passwordInput', 'yanlış-parola');
    await login.run(`document.querySelector('.step-login button').click(); return true;`);
    const said = await until('the refusal', () =>
      login.run(`return document.querySelector('[role="alert"]')?.textContent || null;`),
    );
    assert.equal(said, 'E-posta veya şifre eşleşmedi · Yeniden deneyin');
  });

  it('the main window in Turkish, in English after a live switch and in Turkish again', async () => {
    assert.ok(client, 'the sign-in window of the test before');
    const { login, main, settings } = client.pages;
    await fill(login, '.passwordInput', SEED.password);
    await login.run(`document.querySelector('.step-login button').click(); return true;`);
    const win = await until('the main window', () => windowNamed(MAIN_TITLE), 30_000);
    // The whole screen, as a maximised window would have it (the display has no window manager).
    execFileSync('xdotool', [
      'windowmove',
      win.id,
      '0',
      '0',
      'windowsize',
      win.id,
      String(SCREEN.width),
      String(SCREEN.height),
    ]);
    await until('the full-width main', () => main.run(`return window.innerWidth === ${SCREEN.width};`));
    await until(
      'the chat list',
      () => main.run(`return !!document.querySelector('.chatRow[data-chat-id="dm"]');`),
      30_000,
    );
    await main.run(`document.querySelector('.chatRow[data-chat-id="dm"]').click(); return true;`);
    await until('the open chat', () => main.run(`return document.querySelectorAll('.msgRow').length > 5;`));

    // In a 1,600-px window the list is wide enough for all five chips on their row.
    const chipsFit = async () => {
      const layout = await main.run(`
        const row = document.querySelector('.filterChips');
        const tops = [...row.querySelectorAll('.filterChip')].map((c) => c.getBoundingClientRect().top);
        return { chips: tops.length, rows: new Set(tops).size, over: row.scrollWidth - row.clientWidth,
          list: document.querySelector('.chatListPanel').offsetWidth };`);
      assert.deepEqual([layout.chips, layout.rows, layout.over], [5, 1, 0], JSON.stringify(layout));
    };
    await chipsFit();

    const inTurkish = async (name) => {
      await until('Turkish in main', () => main.run(`return document.documentElement.lang === 'tr';`));
      await sleep(500);
      const texts = await pageTexts(main);
      assert.ok(texts.includes('Sohbetler'), texts.join(' | '));
      shot(name, windowNamed(MAIN_TITLE));
      return texts;
    };
    const first = await inTurkish('main-tr.png');
    // The hidden settings window's name as the OS lists it.
    const titled = (t) => topLevelWindows().some((w) => w.title === t);
    assert.ok(titled('Ayarlar — velmora'));

    assert.ok(await pickLanguage(settings, 'English'));
    await until('English in main', () => main.run(`return document.documentElement.lang === 'en';`));
    await sleep(500);
    const english = await pageTexts(main);
    await chipsFit();
    assert.ok(english.includes('Chats'), english.join(' | '));
    assert.ok(windowNamed(MAIN_TITLE), 'the main window keeps its title');
    assert.ok(titled('Settings — velmora') && !titled('Ayarlar — velmora'));
    shot('main-en.png', windowNamed(MAIN_TITLE));

    assert.ok(await pickLanguage(settings, 'Türkçe'));
    const again = await inTurkish('main-tr-after-switch.png');
    const turkish = new Set(first);
    const englishOnly = new Set(english.filter((t) => !turkish.has(t)));
    assert.ok(englishOnly.size > 5, [...englishOnly].join(' | '));
    assert.deepEqual(
      again.filter((t) => englishOnly.has(t)),
      [],
    );
    assert.ok(titled('Ayarlar — velmora') && !titled('Settings — velmora'));
  });
});
