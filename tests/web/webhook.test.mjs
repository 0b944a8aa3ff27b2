// The webhook against receivers this test starts on loopback: one that
// answers, a slow one, one that fails with 500 and one that takes the
// connection and never answers. Whatever the receiver does, the match is
// refereed to its end at once; the operator hears once that it fails, and
// never the address's secret parts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Runner } from './runner.mjs';
import { Service } from './service.mjs';

const SECRETS = ['hook-user', 'hook-pass', 'SECRETPATH', 'SECRETQUERY'];
const BAD = '=@everyone <b>&</b> *x*';

const MATCH = [
  'event AvatarAdd 206=1000 207="Ann"',
  `event AvatarAdd 206=1001 207=${JSON.stringify(BAD)}`,
  'type txtFrag "2"',
  'click cmdStart',
  'advance 5000',
  'event AvatarChange 206=1000 208=2000 210=0',
  'event AvatarChange 206=1001 208=2000 210=0',
  'event AvatarClick 206=1000 285=1001',
  'event AvatarChange 206=1001 208=2000 210=0',
  'event AvatarClick 206=1000 285=1001',
];

// A receiver on a free loopback port. answer: 'ok', 'slow', 'fail' or
// 'hang' (takes the connection, reads, never answers).
async function receiver(answer) {
  const bodies = [];
  const sockets = new Set();
  let server;
  if (answer === 'hang') {
    server = net.createServer((socket) => {
      sockets.add(socket);
      socket.on('data', () => { bodies.push(null); });
      socket.on('error', () => {});
    });
  } else {
    server = http.createServer((request, response) => {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        bodies.push({ body: JSON.parse(body), type: request.headers['content-type'], url: request.url,
          authorization: request.headers.authorization });
        const reply = () => { response.writeHead(answer === 'fail' ? 500 : 204); response.end(); };
        if (answer === 'slow') setTimeout(reply, 1500);
        else reply();
      });
    });
    server.on('connection', (socket) => sockets.add(socket));
  }
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    bodies,
    url: `http://hook-user:hook-pass@127.0.0.1:${port}/SECRETPATH?key=SECRETQUERY`,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

async function until(what, check, ms = 25000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`not within ${ms} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const webhookLines = (history) => history.split('\r\n').filter((l) => l.startsWith('Webhook'));

for (const answer of ['ok', 'slow', 'fail', 'hang']) {
  test(`a receiver that is ${answer}: the match goes on`, async () => {
    const hook = await receiver(answer);
    const runner = await Runner.start({
      settings: { webhook: hook.url, webhookFrags: 'on', arena: 'north' }, lines: MATCH,
    });
    try {
      // The whole match is refereed before a slow receiver has answered twice.
      await runner.run();
      assert.ok(runner.lines.some((l) => l.includes('Say("Game Over. Ann has won the match.")')));
      if (answer === 'slow') assert.ok(hook.bodies.length < 4, `${hook.bodies.length} answered`);
      if (answer === 'ok' || answer === 'slow') {
        await until('four messages', () => hook.bodies.length === 4);
        const [start, frag1, frag2, end] = hook.bodies.map((b) => b.body);
        assert.deepEqual(hook.bodies.map((b) => b.body.event), ['start', 'frag', 'frag', 'end']);
        assert.equal(hook.bodies[0].type, 'application/json');
        assert.equal(hook.bodies[0].url, '/SECRETPATH?key=SECRETQUERY');
        assert.equal(hook.bodies[0].authorization, `Basic ${Buffer.from('hook-user:hook-pass').toString('base64')}`);
        assert.deepEqual([start.program, start.arena, start.limit], ['tarnelzone', 'north', { kind: 'frags', value: 2 }]);
        assert.match(start.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
        assert.deepEqual([frag1.shooter, frag1.victim], ['Ann', BAD]);
        assert.deepEqual(frag2, { ...frag2, shooter: 'Ann' });
        assert.equal(end.ending, 'frag limit');
        assert.equal(end.announcement, 'Game Over. Ann has won the match.');
        assert.deepEqual(end.players.map((p) => [p.name, p.kills, p.deaths]), [['Ann', 2, 0], [BAD, 0, 2]]);
        assert.deepEqual(webhookLines(await runner.show('txtChat')), []);
      } else {
        // Tried again, told once, nothing of the secret.
        const told = await until('the failure told', async () => {
          const lines = webhookLines(await runner.show('txtChat'));
          return lines.length > 0 && lines;
        });
        assert.equal(told.length, 1);
        assert.match(told[0], new RegExp(`^Webhook http://127\\.0\\.0\\.1:${hook.port}/… failed: ` +
          (answer === 'fail' ? 'it answered HTTP 500' : 'no answer within 10 seconds') + '\\. The match goes on'));
        if (answer === 'fail') await until('a retry', () => hook.bodies.length >= 3);
        const history = await runner.show('txtChat');
        for (const secret of SECRETS) assert.ok(!history.includes(secret), secret);
        assert.ok(!runner.lines.some((l) => !l.startsWith('> ') && SECRETS.some((s) => l.includes(s))));
        assert.equal(webhookLines(history).length, 1, 'told once');
      }
    } finally {
      await runner.stop();
      await hook.close();
    }
  });
}

test('the chat forms post one plain line', async () => {
  for (const [format, key] of [['text', 'text'], ['content', 'content']]) {
    const hook = await receiver('ok');
    const runner = await Runner.start({ settings: { webhook: hook.url, webhookFormat: format }, lines: MATCH });
    try {
      await runner.run();
      await until('start and end', () => hook.bodies.length === 2);
      const [start, end] = hook.bodies.map((b) => b.body);
      assert.deepEqual(Object.keys(start), format === 'text' ? ['text'] : ['content', 'allowed_mentions']);
      assert.equal(start[key], 'A match of tarnelzone starts: frag limit 2.');
      if (format === 'text') {
        assert.equal(end.text, 'Game Over. Ann has won the match. Standings: Ann 2/0, =@everyone &lt;b&gt;&amp;&lt;/b&gt; *x* 0/2');
      } else {
        assert.deepEqual(end.allowed_mentions, { parse: [] });
        assert.equal(end.content, 'Game Over. Ann has won the match. Standings: Ann 2/0, =@everyone <b\\>&</b\\> \\*x\\* 0/2');
      }
    } finally {
      await runner.stop();
      await hook.close();
    }
  }
});

test('an address that is not http(s) is refused without being shown', async () => {
  for (const address of ['ftp://user:SECRETPATH@127.0.0.1/x', 'SECRETPATH', 'http:///SECRETPATH']) {
    const runner = await Runner.start({ settings: { webhook: address }, lines: MATCH });
    try {
      await runner.run();
      const history = await runner.show('txtChat');
      assert.deepEqual(webhookLines(history), [
        'Webhook not used: its address is not an http:// or https:// address with a host (the webhook setting).']);
      assert.ok(!history.includes('SECRETPATH'));
    } finally {
      await runner.stop();
    }
  }
});

test('a restored match is told', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-webhook-'));
  const league = path.join(dir, 'league.sqlite');
  const hook = await receiver('ok');
  let service;
  try {
    // A match under way in the league when its referee is killed.
    const runner = await Runner.start({ settings: { league }, lines: MATCH.slice(0, 8) });
    await runner.run();
    await runner.stop();
    service = await Service.start({ settings: { league, restoreMatch: 'yes', webhook: hook.url } });
    await until('the restore', () => hook.bodies.length >= 1);
    assert.equal(hook.bodies[0].body.event, 'restore');
    assert.equal(hook.bodies[0].body.phase, 'paused');
  } finally {
    await service?.stop();
    await hook.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
