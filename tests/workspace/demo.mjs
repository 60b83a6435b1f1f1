// The demo workspace: the local workspace server seeded with colleagues, direct and group
// conversations with a few hundred messages of history, and colleagues who are online over the
// real realtime protocol; one of them (Can) reads, types and answers every new message.
//
//   node tests/workspace/demo.mjs [--port 443] [--client path/to/velmora]   (inside tests/netns/run)
//
// With --client it also starts the client, signs it in as the demo user and stops everything when
// the client ends or on Ctrl-C. `./x demo` runs it that way.
import { randomBytes, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

import { io as connectSocket } from 'socket.io-client';

import { SEED, workspace } from './rest/index.mjs';
import { realtime } from './realtime/index.mjs';
import { seedSharedFile, uploads } from './routes/uploads.mjs';
import { dropConnections } from './rest/index.mjs';
import { startWorkspaceServer } from './server.mjs';
import { update } from './update/index.mjs';

export const DEMO = {
  workspace: SEED.acme.slug,
  host: `${SEED.acme.slug}.velmora.test`,
  password: SEED.password,
  user: { id: 'u-ada', email: 'ada@acme.test', name: 'Ada Yılmaz' },
  // The colleague who answers.
  responder: 'u-can',
  colleagues: [
    { id: 'u-deniz', email: 'deniz@acme.test', name: 'Deniz Aydın', title: 'Satış', status: 'busy' },
    { id: 'u-elif', email: 'elif@acme.test', name: 'Elif Şahin', title: 'Finans', status: 'away' },
    { id: 'u-mert', email: 'mert@acme.test', name: 'Mert Öztürk', title: 'Yazılım', online: false },
    { id: 'u-selin', email: 'selin@acme.test', name: 'Selin Koç', title: 'İnsan Kaynakları', status: 'dnd' },
  ],
};

// Who is online through a socket of their own (Ada is the person at the keyboard).
const ONLINE = ['u-can', 'u-deniz', 'u-elif', 'u-selin'];

const LINES = [
  'Günaydın, bugünkü sevkiyat listesi hazır mı?',
  'Evet, sabah onda paylaşacağım.',
  'İzmir deposundan gelen rapor biraz gecikti.',
  'Müşteri toplantısı 14:00’e alındı.',
  'Tamam, takvime ekledim.',
  'Fatura taslağını kontrol edebilir misin?',
  'Baktım, iki kalemde düzeltme gerekiyor.',
  'Yeni sürüm notlarını okudunuz mu?',
  'Harika görünüyor 👏',
  'Kargo firmasıyla görüşme olumlu geçti.',
  'Haftalık özet için verileri topluyorum.',
  'Ankara ekibi yarın ziyarete geliyor.',
  'Öğle yemeğine çıkıyorum, yarım saate dönerim.',
  'Depo sayımı bitti, fark yok.',
  'Sunumu biraz kısaltabilir miyiz?',
  'Tabii, on slayta indiririm.',
  'Bu hafta izinli olanlar listesi güncel.',
  'Teklif müşteriye gönderildi.',
  'Rota planlamasında yeni bir öneri var.',
  'Toplantı notlarını klasöre koydum.',
];

const ANSWERS = [
  'Tamam, hemen bakıyorum.',
  'Anladım, birazdan dönerim 👍',
  'Teşekkürler! Ekiple paylaşırım.',
  'Güzel fikir, yarın konuşalım.',
  'Not aldım.',
];

// A steady history: every message a few minutes after the one before, ending an hour ago.
function spreadTimes(convId, endMs) {
  const list = workspace.conversations.messagesOf(convId);
  list.forEach((m, i) => {
    m.createdAt = new Date(endMs - (list.length - i) * 7 * 60_000).toISOString();
  });
}

function history(convId, members, count, { group = false, files = [] } = {}) {
  const conv = workspace.conversations;
  const sent = [];
  for (let i = 0; i < count; i++) {
    const sender = members[(i * 7 + Math.floor(i / 3)) % members.length];
    const extra = {};
    let text = LINES[(i * 3 + convId.length) % LINES.length];
    if (i % 9 === 4 && sent.length > 2) {
      const to = sent[sent.length - 2];
      extra.replyTo = { messageId: to.id, senderName: to.senderName, preview: to.body };
    }
    if (group && i % 11 === 6) {
      const who = members.find((m) => m !== sender) ?? members[0];
      const name = workspace.users.get(who).name;
      text = `@${name} ${text}`;
      // Where the mention sits in the text (UTF-16 units, "@" included), as clients send it.
      extra.mentions = [{ userId: who, offset: 0, length: name.length + 1 }];
    }
    const file = files.find((f) => f.at === i);
    if (file) {
      extra.type = 'file';
      extra.file = { ...file.file };
      text = '';
    }
    const m = conv.send(convId, sender, text, extra);
    if (i % 7 === 2) {
      const who = members.filter((u) => u !== sender).slice(0, 1 + (i % 2));
      const emoji = ['👍', '❤️', '😂'][i % 3];
      m.reactions = [{ emoji, count: who.length, mine: false }];
      m.reactors = who.map((userId) => ({ emoji, userId }));
    }
    sent.push(m);
  }
  return sent;
}

// Attachments with real content where the client shows it (the picture, the PDF, the voice
// message); the spreadsheet is only downloaded, so its bytes are the server's generated ones.
const FILES_DIR = new URL('./demo-files/', import.meta.url);
const contentOf = (name) => {
  try {
    return readFileSync(new URL(name, FILES_DIR));
  } catch {
    return null;
  }
};

// Registers the attachments of a conversation's history as files shared earlier, so the server
// serves them and the Files tab lists them, and points each message at its file.
function shareFiles(convId) {
  for (const m of workspace.conversations.messagesOf(convId)) {
    if (m.type !== 'file' || !m.file || m.file.fileId) continue;
    const bytes = contentOf(m.file.name);
    const sizeBytes = bytes?.length ?? m.file.sizeBytes;
    const shared = seedSharedFile({
      ownerId: m.senderId,
      conversationId: convId,
      name: m.file.name,
      mime: m.file.mime,
      sizeBytes,
      sentAt: m.createdAt,
    });
    const { name: _n, mime: _m, ...details } = m.file;
    Object.assign(shared, details, { sizeBytes });
    // Where the server keeps a file's own bytes, it serves these instead of generated ones.
    if (bytes) uploads.bodies?.set(shared.id, bytes);
    m.file = { ...m.file, fileId: shared.id, sizeBytes };
  }
}

/** Adds the demo colleagues and conversations to the seeded store (after a reset, too). */
export function seedDemo(now = Date.now()) {
  // The workspace lets its members keep tasks, so the client shows them (My tasks, the panel).
  const tenant = workspace.tenants.get(DEMO.workspace);
  tenant.policies = { ...tenant.policies, tasksEnabled: true };
  // Its thumbnails would be placeholder bytes: pictures show from the file itself.
  uploads.switches.noThumbnail = true;
  for (const c of DEMO.colleagues)
    if (!workspace.users.has(c.id)) workspace.addUser({ tenant: 'acme', password: DEMO.password, ...c });
  const conv = workspace.conversations;
  const me = DEMO.user.id;
  const convs = [
    { id: 'demo-can', type: 'direct', members: [me, 'u-can'], count: 80 },
    {
      id: 'demo-deniz',
      type: 'direct',
      members: [me, 'u-deniz'],
      count: 40,
      files: [
        { at: 12, file: { name: 'teklif-2026.pdf', mime: 'application/pdf' } },
        { at: 25, file: { name: 'depo.png', mime: 'image/png', width: 640, height: 480 } },
      ],
    },
    { id: 'demo-selin', type: 'direct', members: [me, 'u-selin'], count: 25 },
    {
      id: 'demo-ops',
      type: 'group',
      name: 'Operasyon ekibi',
      members: [me, 'u-can', 'u-deniz', 'u-elif', 'u-mert'],
      count: 120,
      group: true,
      files: [
        {
          at: 30,
          file: {
            name: 'haftalik-rapor.xlsx',
            sizeBytes: 131072,
            mime: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
          },
        },
        {
          at: 77,
          file: {
            name: 'sesli-mesaj.ogg',
            mime: 'audio/ogg',
            voice: true,
            durationMs: 9070,
            waveform: Array.from({ length: 32 }, (_, i) => Math.round(40 + 35 * Math.sin(i / 2.5))),
          },
        },
      ],
    },
    {
      id: 'demo-launch',
      type: 'group',
      name: 'Ürün lansmanı',
      members: [me, 'u-elif', 'u-selin', 'u-mert'],
      count: 45,
      group: true,
    },
  ];
  convs.forEach((c, k) => {
    const record = conv.seed({ id: c.id, type: c.type, members: c.members, name: c.name ?? null });
    if (c.type === 'group') record.members.get(me).role = 'admin';
    history(c.id, c.members, c.count, c);
    spreadTimes(c.id, now - (k + 1) * 3_600_000);
    shareFiles(c.id);
    // Read up to a little before the end, so some conversations open with unread messages.
    const last = conv.lastSeq(c.id);
    for (const m of record.members.values()) {
      m.myLastReadSeq = m.userId === me ? Math.max(0, last - (k % 3) * 2) : last;
      m.myLastDeliveredSeq = last;
    }
  });
  return convs.map((c) => c.id);
}

// An access token for a scripted colleague that lasts the whole demo.
function longToken(userId) {
  const token = randomBytes(24).toString('base64url');
  const device = workspace.registerDevice(workspace.users.get(userId), {
    platform: 'demo',
    deviceName: 'demo',
  });
  workspace.accessTokens.set(token, { userId, deviceId: device.id, expiresAt: Date.now() + 7 * 86_400_000 });
  return { token, deviceId: device.id };
}

/**
 * Connects the online colleagues as realtime clients; the responder reads, types and answers.
 * Answers {colleagues: Map<userId, socket>, answered: [], close()}.
 */
export async function startColleagues({ port = 443, typingMs = 1500 } = {}) {
  const origin = `https://${DEMO.host}${port === 443 ? '' : `:${port}`}`;
  const sockets = new Map();
  const answered = [];
  const timers = new Set();
  const later = (ms, fn) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  };
  for (const userId of ONLINE) {
    const { token, deviceId } = longToken(userId);
    const socket = connectSocket(origin, {
      transports: ['websocket'],
      auth: { protocol: 1, token, device: { id: deviceId, platform: 'demo' } },
      reconnectionDelay: 500,
    });
    sockets.set(userId, socket);
    await new Promise((resolve, reject) => {
      socket.once('conn:ready', resolve);
      socket.once('connect_error', reject);
    });
  }
  for (const c of DEMO.colleagues) if (c.status) realtime.server.ops.setStatus(c.id, { status: c.status });

  const can = sockets.get(DEMO.responder);
  let turn = 0;
  can.on('msg:new', (m) => {
    // Only people at a keyboard get an answer, not the other scripted colleagues.
    if (!m || ONLINE.includes(m.senderId) || m.type === 'system') return;
    can.emit('msg:delivered', { convId: m.convId, upToSeq: m.seq }, () => {});
    later(600, () => {
      can.emit('msg:read', { convId: m.convId, upToSeq: m.seq }, () => {});
      can.emit('typing:start', { convId: m.convId });
    });
    later(600 + typingMs, () => {
      can.emit('typing:stop', { convId: m.convId });
      const body = ANSWERS[turn++ % ANSWERS.length];
      can.emit('msg:send', { convId: m.convId, clientMessageId: randomUUID(), type: 'text', body }, (ack) => {
        if (ack?.ok) answered.push({ to: m.id, message: ack.data.message });
      });
    });
  });
  return {
    colleagues: sockets,
    answered,
    close() {
      for (const t of timers) clearTimeout(t);
      for (const s of sockets.values()) s.close();
    },
  };
}

/** A mention of the demo user and two tasks, made through the colleagues' own requests. */
export async function liveActivity({ port = 443, colleagues }) {
  const deniz = colleagues.get('u-deniz');
  await new Promise((resolve) =>
    deniz.emit(
      'msg:send',
      {
        convId: 'demo-ops',
        clientMessageId: randomUUID(),
        type: 'text',
        body: `@${DEMO.user.name} yarınki sevkiyat planına bakabilir misin?`,
        mentions: [{ userId: DEMO.user.id, offset: 0, length: DEMO.user.name.length + 1 }],
      },
      resolve,
    ),
  );
  const origin = `https://${DEMO.host}${port === 443 ? '' : `:${port}`}`;
  const { token } = longToken('u-deniz');
  const tasks = [
    { title: 'Sevkiyat planını onayla', assigneeUserId: DEMO.user.id, dueDate: null },
    { title: 'Haftalık raporu hazırla', assigneeUserId: 'u-can', dueDate: null },
  ];
  for (const t of tasks) {
    const r = await fetch(`${origin}/api/v1/conversations/demo-ops/tasks`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ ...t, clientTaskId: randomUUID() }),
    });
    if (!r.ok) throw new Error(`task ${t.title}: ${r.status} ${await r.text()}`);
  }
}

/** The server with the demo seeded and its colleagues online. */
export async function startDemo({ port = 443, h1Port = 8443, controlPort = 8099 } = {}) {
  const server = await startWorkspaceServer({ port, h1Port, controlPort });
  // The demo user stays signed in for the whole demo.
  workspace.switches.accessTtlSec = 12 * 3600;
  // What happens during the demo (task notes, new conversations) is dated now, not on the tests'
  // steady clock, so a new task's note does not sink its conversation to 1 January.
  workspace.switches.realClock = true;
  // The demo's client is the newest there is: no update on offer.
  update.switches.version = '1.5.0';
  seedDemo();
  const people = await startColleagues({ port });
  await liveActivity({ port, colleagues: people.colleagues });
  return {
    server,
    people,
    async close() {
      people.close();
      const closing = server.close();
      dropConnections();
      await closing;
    },
  };
}

/** Signs in through the client's login window (a smoke Page), as the user would type it. */
export async function signInThroughPage(login, { workspace: slug, email, password }) {
  const { until } = await import('../smoke/pages.mjs');
  const fill = (selector, value) =>
    login.run(`
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return false;
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(el, ${JSON.stringify(value)});
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;`);
  await until('the workspace field', () => fill('.workspaceInput', slug), 30000);
  await login.run(`document.querySelector('.step-tenant button').click(); return true;`);
  await until('the sign-in step', () =>
    login.run(`return !!document.querySelector('.step-login .emailInput');`),
  );
  await fill('.emailInput', email);
  await fill('.passwordInput', password);
  await login.run(`document.querySelector('.step-login button').click(); return true;`);
  // The form empties its password once the session is stored.
  await until(
    'the signed-in client',
    () => login.run(`return document.querySelector('.passwordInput')?.value === '';`),
    30000,
  );
}

async function signInClient(exe) {
  const { startClient, freePort } = await import('../smoke/pages.mjs');
  const env = { ...process.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${await freePort()}` };
  const client = await startClient(exe, env);
  client.child.stdout.pipe(process.stdout);
  client.child.stderr.pipe(process.stderr);
  await signInThroughPage(client.pages.login, {
    workspace: DEMO.workspace,
    email: DEMO.user.email,
    password: DEMO.password,
  });
  for (const p of Object.values(client.pages)) p.close();
  return client;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const opt = (name, def) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : def;
  };
  const port = Number(opt('--port', 443));
  const exe = opt('--client', null);
  const demo = await startDemo({ port });
  console.log(`demo workspace "${DEMO.workspace}" ready on ${DEMO.host}`);
  console.log(`  sign in as ${DEMO.user.email} (or ${DEMO.colleagues.map((c) => c.email).join(', ')})`);
  console.log(`  password ${DEMO.password}`);
  console.log(`  Can Demir (can@acme.test) answers your messages`);
  let client = null;
  const stop = async (code = 0) => {
    if (client && !client.exitInfo) client.child.kill('SIGTERM');
    await demo.close();
    process.exit(code);
  };
  process.on('SIGINT', () => stop(0));
  process.on('SIGTERM', () => stop(0));
  if (exe) {
    client = await signInClient(exe).catch((e) => {
      console.error(`the client did not start: ${e.message}`);
      return stop(1);
    });
    console.log('client signed in; Ctrl-C ends the demo');
    client.exited.then(() => stop(0));
  }
}
