// The operator console in the browser, against the program without its
// window (sandbox world, practice players): a practice match driven from
// the page in headless Chromium, a match the service was killed in restored
// from the page, a table of attacks on its requests, and
// both pages over HTTPS with a certificate made for the test; and the world
// connection's status line through a universe server (the fake one) lost
// and back.
// TARNEL_SCREENSHOTS=DIR also saves the page at desktop and phone sizes.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchChromium } from './runner.mjs';
import { Service, logIn, request } from './service.mjs';

const WAIT = { timeout: 20000 };

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => { await browser?.close(); });

async function openConsole(base, trouble, { viewport = { width: 1280, height: 800 }, ignoreHTTPSErrors = false } = {}) {
  const context = await browser.newContext({ viewport, ignoreHTTPSErrors });
  const page = await context.newPage();
  page.on('dialog', async (dialog) => { trouble.push(`dialog: ${dialog.message()}`); await dialog.dismiss(); });
  page.on('pageerror', (error) => trouble.push(`page error: ${error.message}`));
  await page.goto(`${base}/operator`);
  await page.waitForFunction(() => document.body.dataset.view === 'login', null, WAIT);
  return { context, page };
}

async function logInPage(page, token, name = 'tester') {
  await page.fill('#login-name', name);
  await page.fill('#login-secret', token);
  await page.click('#login-button');
  await page.waitForFunction(() => document.body.dataset.view === 'console', null, WAIT);
}

const phaseText = (page) => page.textContent('#phase');
async function waitPhase(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('phase').textContent),
    pattern.source, WAIT).catch(async () => assert.match(await phaseText(page), pattern));
}

async function setBox(page, id, text) {
  await page.fill(`#${id}`, text);
  await page.press(`#${id}`, 'Tab');  // a change, as the operator leaves the box
}

describe('the operator console', () => {
  test('a practice match driven from the page: refusal, start, frags, end, standings, who did what', async () => {
    const service = await Service.start({ settings: { practiceSeed: '3' } });
    const trouble = [];
    let context;
    try {
      assert.ok(service.token, 'a token is shown at the first start');
      const shots = process.env.TARNEL_SCREENSHOTS;
      ({ context } = await (async () => {
        const opened = await openConsole(service.base, trouble);
        return opened;
      })());
      const page = context.pages()[0];
      if (shots) await page.screenshot({ path: path.join(shots, 'operator-login.png') });

      // A wrong token first: told in the form, still logged out.
      await page.fill('#login-secret', 'not-the-token');
      await page.click('#login-button');
      await page.waitForFunction(() => document.getElementById('login-error').textContent !== '', null, WAIT);
      assert.equal(await page.textContent('#login-error'), 'Wrong operator token.');

      await logInPage(page, service.token);
      assert.equal(await page.textContent('#user'), 'tester');
      assert.match(await page.textContent('#caption'), /Arena/);
      await waitPhase(page, /^Waiting$/);

      // A bad box is refused with the window's notice, shown in the page; nothing starts.
      await setBox(page, 'txtTime', 'soon');
      await page.click('#cmdStart');
      await page.waitForFunction(() => !document.getElementById('notice').hidden, null, WAIT);
      const notice = await page.textContent('#notice-text');
      assert.match(notice, /Time Limit/);
      assert.match(notice, /soon/);
      await page.click('#notice-ok');
      await waitPhase(page, /^Waiting$/);
      const listed = await page.$$eval('#notices li', (items) => items.map((i) => i.textContent));
      assert.equal(listed[0], notice);

      // The limits and a line said in the world, then the match.
      await setBox(page, 'txtTime', '0');
      await setBox(page, 'txtFrag', '40');
      await page.fill('#txtMain', 'Welcome to the arena');
      await page.press('#txtMain', 'Enter');
      await page.waitForFunction(() => [...document.querySelectorAll('#words li')]
        .some((li) => li.textContent.includes('says: Welcome to the arena')), null, WAIT);
      await page.click('#cmdStart');
      await waitPhase(page, /^Starting in [1-5] seconds?$|^Live$/);
      assert.equal(await page.textContent('#limit'), 'Frag limit: 40 frags');
      await waitPhase(page, /^Live$/);

      // The practice players frag each other: kills show on the board.
      await page.waitForFunction(() => [...document.querySelectorAll('#board tbody tr')]
        .some((tr) => Number(tr.children[1].textContent) > 0), null, { timeout: 60000 });
      if (shots) {
        await page.screenshot({ path: path.join(shots, 'operator-desktop.png') });
        await page.setViewportSize({ width: 390, height: 844 });
        await page.screenshot({ path: path.join(shots, 'operator-phone.png'), fullPage: true });
        await page.setViewportSize({ width: 1280, height: 800 });
      }

      await page.click('#cmdEnd');
      await waitPhase(page, /^Over$|^Game over$|Over/);
      await page.waitForFunction(() => !document.getElementById('standings').hidden, null, WAIT);
      const standings = await page.$$eval('#standings-list li', (items) => items.map((i) => i.textContent));
      assert.ok(standings.length > 0);
      assert.ok(standings.some((line) => !/: 0 kills/.test(line)), 'someone scored');
      if (shots) await page.screenshot({ path: path.join(shots, 'operator-standings.png') });

      // Who did what, with sources, on the page and in the service's log.
      const actions = await page.$$eval('#actions li', (items) => items.map((i) => i.textContent));
      for (const action of ['page tester: Start Game', 'page tester: End Game', 'page tester: Say', 'service: Log In'])
        assert.ok(actions.some((a) => a.endsWith(action)), `${action} in ${JSON.stringify(actions)}`);
      await service.waitLine((l) => / action page tester: End Game$/.test(l));
      // The bot's own words: what it said as the match opened and ended.
      const words = await page.$$eval('#words li', (items) => items.map((i) => i.textContent));
      assert.ok(words.length >= 3, JSON.stringify(words));

      // The token shows once in the output, and nothing of the session ever.
      const cookies = await context.cookies();
      const session = cookies.find((c) => c.name === 'tarnel_operator');
      assert.ok(session && session.httpOnly && session.sameSite === 'Strict');
      assert.equal(service.output.split(service.token).length, 2);
      assert.ok(!service.output.includes(session.value));
      assert.ok(!service.output.includes('not-the-token'));
      assert.deepEqual(trouble, []);
    } finally {
      await context?.close();
      const ended = await service.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  test('teams and a ready check from the page: players by team, a move, a cancel, the start', async () => {
    const service = await Service.start({ settings: { practiceSeed: '3', practicePlayers: '8', teams: 'Red Blue', readyUp: 'on' } });
    const trouble = [];
    let context;
    try {
      ({ context } = await openConsole(service.base, trouble));
      const page = context.pages()[0];
      await logInPage(page, service.token);
      const groups = () => page.$$eval('#team-groups section.team', (sections) => sections.map((s) => ({
        head: s.querySelector('h4').textContent,
        players: [...s.querySelectorAll('li span')].map((n) => n.textContent.split(' (')[0]),
      })));
      await page.waitForFunction(() => document.querySelectorAll('#team-groups li').length === 8, null,
        { timeout: 30000 });
      let before = await groups();
      assert.match(before[0].head, /^Red: 0 kills, 0 deaths$/);
      assert.match(before[1].head, /^Blue: /);
      // The first player of Blue goes over to Red from the page.
      const moved = before[1].players[0];
      await page.selectOption('#team-groups section.team:nth-child(2) li:first-child select', 'Red');
      await page.waitForFunction((name) => [...document.querySelectorAll('#team-groups section.team')][0]
        .textContent.includes(name), moved, WAIT);
      await service.waitLine((l) => /action page tester: Move \d+ to Red$/.test(l));

      // Start Game asks the players; the check can be called off and started again.
      await page.click('#cmdStart');
      await waitPhase(page, /^Ready check$/);
      await page.waitForFunction(() => !document.getElementById('cmdCancelReady').hidden, null, WAIT);
      await page.click('#cmdCancelReady');
      await page.waitForFunction(() => [...document.querySelectorAll('#words li')]
        .some((li) => li.textContent.includes('The ready check is cancelled.')), null, WAIT);
      await waitPhase(page, /^Waiting$/);
      await page.click('#cmdStart');
      // The practice players ready up; the field opens without another press.
      await waitPhase(page, /^Live$/);
      assert.ok(await page.isHidden('#cmdCancelReady'));
      if (process.env.TARNEL_SCREENSHOTS)
        await page.screenshot({ path: path.join(process.env.TARNEL_SCREENSHOTS, 'operator-teams.png') });
      const words = await page.$$eval('#words li', (items) => items.map((i) => i.textContent));
      assert.ok(words.some((w) => w.includes('says: Everyone is ready.')), JSON.stringify(words));
      assert.deepEqual(trouble, []);
    } finally {
      await context?.close();
      const ended = await service.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  test('a match the service was killed in is offered on the page and restored, paused', async () => {
    const kept = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-unfinished-'));
    const settings = { practiceSeed: '3', league: path.join(kept, 'league.sqlite') };
    let service = await Service.start({ settings });
    const trouble = [];
    let context;
    try {
      // The first run: a match under way, then the process is killed outright.
      let base = service.base;
      const session = await logIn(base, service.token);
      const api = (control, extra = {}) => request(`${base}/operator/act`, {
        method: 'POST', body: JSON.stringify({ control, ...extra }),
        headers: { Host: new URL(base).host, Origin: base, 'Content-Type': 'application/json', Cookie: session.cookie, 'X-CSRF-Token': session.csrf },
      });
      const state = async () => (await request(`${base}/operator/state`, { headers: { Host: new URL(base).host, Cookie: session.cookie } })).json;
      assert.equal((await state()).unfinished, undefined, 'nothing to offer at the first start');
      await api('edit', { box: 'txtTime', text: '0' });
      await api('edit', { box: 'txtFrag', text: '500' });
      await api('cmdStart');
      const kills = (players) => Object.fromEntries(players.map((p) => [p.name, p.kills]));
      const deadline = Date.now() + 60000;
      let before = {};
      while (Object.values(before).reduce((a, b) => a + b, 0) < 3) {
        assert.ok(Date.now() < deadline, `too few frags: ${JSON.stringify(before)}`);
        await new Promise((resolve) => setTimeout(resolve, 200));
        before = kills((await state()).match.players);
      }
      service.child.kill('SIGKILL');
      assert.deepEqual(await service.exited, { code: null, signal: 'SIGKILL' });
      await service.stop();

      // The next start states it in its log and offers it on the page.
      service = await Service.start({ settings });
      base = service.base;
      const said = service.lines[await service.waitLine((l) => l.includes('did not end'))];
      assert.match(said, /on the operator page/);
      const frags = Number(said.match(/(\d+) frags?\./)[1]);
      ({ context } = await openConsole(base, trouble));
      const page = context.pages()[0];
      await logInPage(page, service.token);
      await page.waitForFunction(() => !document.getElementById('unfinished').hidden, null, WAIT);
      assert.match(await page.textContent('#unfinished-text'), /that did not end: begun .*, live, 6 players, \d+ frags?\./);
      if (process.env.TARNEL_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.TARNEL_SCREENSHOTS, 'operator-unfinished.png') });
      // The practice players are back under their names before it is answered.
      await page.waitForFunction(() => document.querySelectorAll('#board tbody tr').length === 6, null, WAIT);
      await page.click('#cmdRestore');
      await waitPhase(page, /^Paused$/);
      await page.waitForFunction(() => document.getElementById('unfinished').hidden, null, WAIT);

      // Each player's kills as the journal had them, none lost, none doubled.
      const after = await page.$$eval('#board tbody tr', (rows) => Object.fromEntries(rows.map((tr) => [tr.children[0].textContent, Number(tr.children[1].textContent)])));
      const total = Object.values(after).reduce((a, b) => a + b, 0);
      assert.equal(total, frags, JSON.stringify(after));
      for (const [name, k] of Object.entries(before)) assert.ok(after[name] >= k, `${name}: ${after[name]} after, ${k} before`);
      await page.waitForFunction(() => [...document.querySelectorAll('#actions li')]
        .some((li) => li.textContent.endsWith('page tester: Restore the match that did not end')), null, WAIT);
      await service.waitLine((l) => / action page tester: Restore the match that did not end$/.test(l));
      assert.ok(service.lines.some((l) => l.includes('Match restored, paused')));
      // The spectators' frag list is back too, newest first.
      const spectators = (await request(`${base}/state.json`, { headers: { Host: new URL(base).host } })).json;
      assert.equal(spectators.feed.length, Math.min(frags, 10), JSON.stringify(spectators.feed));
      assert.ok(spectators.feed.every((line) => / fragged .+\.$/.test(line)), JSON.stringify(spectators.feed));

      // Answered once: a second answer is refused with a notice that says so.
      const second = await logIn(base, service.token, { name: 'second' });
      const refused = await request(`${base}/operator/act`, {
        method: 'POST', body: JSON.stringify({ control: 'cmdKeepInterrupted' }),
        headers: { Host: new URL(base).host, Origin: base, 'Content-Type': 'application/json', Cookie: second.cookie, 'X-CSRF-Token': second.csrf },
      });
      assert.equal(refused.status, 200);
      assert.deepEqual(refused.json.notices, ['The match that did not end was already restored, by page tester.']);
      assert.equal(await phaseText(page), 'Paused');
      assert.deepEqual(trouble, []);
    } finally {
      await context?.close();
      const ended = await service.stop();
      fs.rmSync(kept, { recursive: true, force: true });
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  test('the status line follows the world connection through a lost universe server', async () => {
    const fake = process.env.TARNEL_FAKE_UNIVERSE;
    assert.ok(fake, 'TARNEL_FAKE_UNIVERSE names the fake universe server');
    const universe = (port = 0) => new Promise((resolve, reject) => {
      const child = spawn(fake, ['--port', String(port)], { stdio: ['pipe', 'pipe', 'ignore'] });
      child.stdout.once('data', (data) => {
        const got = Number(String(data).trim());
        if (got > 0) resolve({ child, port: got }); else reject(new Error('the fake universe could not listen'));
      });
      child.once('error', reject);
    });
    const stopUniverse = async ({ child }) => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGKILL');
      await gone;
    };
    let world = await universe();
    const service = await Service.start({ settings: { universeHost: `127.0.0.1:${world.port}`, practicePlayers: '0' } });
    const trouble = [];
    let context;
    const shots = process.env.TARNEL_SCREENSHOTS;
    const line = (page) => page.textContent('#connection');
    const waitLine = (page, source) => page.waitForFunction((s) => new RegExp(s).test(document.getElementById('connection').textContent),
      source, { timeout: 30000 }).catch(async () => assert.match(await line(page), new RegExp(source)));
    try {
      ({ context } = await openConsole(service.base, trouble));
      const page = context.pages()[0];
      await logInPage(page, service.token);
      await waitLine(page, '^Logged in to Arena since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\\.$');

      await stopUniverse(world);
      await waitLine(page, '^Not in Arena since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC: .+ Next attempt at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC \\(attempt [2-9]\\)\\.$');
      assert.equal(await page.getAttribute('#connection', 'class'), 'connection connection-lost');
      assert.match(await page.textContent('#txtChatF'), /^Logging in again|^Could not log in|^Lost the connection/);
      if (shots) await page.screenshot({ path: path.join(shots, 'operator-lost.png') });

      world = await universe(world.port);
      await waitLine(page, '^Logged in to Arena since');
      // The attempt that got in is the window's newest line, not the page's any more.
      await page.waitForFunction(() => document.getElementById('txtChatF').textContent === '', null, WAIT);
      const history = await page.$$eval('#txtChat li', (items) => items.map((i) => i.textContent));
      assert.equal(history.filter((l) => l === 'Successfully Logged into Arena').length, 2, JSON.stringify(history));
      if (shots) await page.screenshot({ path: path.join(shots, 'operator-back.png') });
      assert.deepEqual(trouble, []);
    } finally {
      await context?.close();
      const ended = await service.stop();
      await stopUniverse(world);
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  test('attacks on its requests are refused, change nothing and tell nothing secret', async () => {
    const service = await Service.start({ settings: { practicePlayers: '0' } });
    try {
      const base = service.base;
      const host = new URL(base).host;
      const good = await logIn(base, service.token);
      assert.equal(good.answer.status, 200);
      assert.match(good.setCookie, /HttpOnly/);
      assert.match(good.setCookie, /SameSite=Strict/);
      assert.doesNotMatch(good.setCookie, /Secure/);  // no TLS here
      const json = { Host: host, Origin: base, 'Content-Type': 'application/json' };
      const start = JSON.stringify({ control: 'cmdStart' });
      const cases = [
        ['no cookie', { headers: { ...json, 'X-CSRF-Token': good.csrf } }, 401, /Log in first/],
        ['wrong cookie', { headers: { ...json, Cookie: 'tarnel_operator=forged', 'X-CSRF-Token': good.csrf } }, 401, /Log in first/],
        ['missing CSRF token', { headers: { ...json, Cookie: good.cookie } }, 403, /CSRF/],
        ['wrong CSRF token', { headers: { ...json, Cookie: good.cookie, 'X-CSRF-Token': 'x' + good.csrf } }, 403, /CSRF/],
        ['foreign Origin', { headers: { ...json, Origin: 'http://evil.example', Cookie: good.cookie, 'X-CSRF-Token': good.csrf } }, 403, /./],
        ['Origin of another port', { headers: { ...json, Origin: 'http://127.0.0.1:1', Cookie: good.cookie, 'X-CSRF-Token': good.csrf } }, 403, /./],
        ['Origin "null"', { headers: { ...json, Origin: 'null', Cookie: good.cookie, 'X-CSRF-Token': good.csrf } }, 403, /./],
        ['no Origin', { headers: { Host: host, 'Content-Type': 'application/json', Cookie: good.cookie, 'X-CSRF-Token': good.csrf } }, 403, /own page/],
        ['foreign Host', { headers: { ...json, Host: `evil.example:${service.port}`, Origin: `http://evil.example:${service.port}`, Cookie: good.cookie, 'X-CSRF-Token': good.csrf } }, 421, /host name/],
        ['a form, not JSON', { headers: { ...json, 'Content-Type': 'application/x-www-form-urlencoded', Cookie: good.cookie, 'X-CSRF-Token': good.csrf } }, 415, /JSON/],
        ['GET on a state-changing path', { method: 'GET', headers: { Host: host, Cookie: good.cookie, 'X-CSRF-Token': good.csrf } }, 405, /POST/],
      ];
      for (const [name, options, status, message] of cases) {
        const answer = await request(`${base}/operator/act`, { method: 'POST', body: options.method === 'GET' ? undefined : start, ...options });
        assert.equal(answer.status, status, `${name}: ${answer.text}`);
        assert.match(answer.text, message, name);
      }
      const getAct = await request(`${base}/operator/act`, { headers: { Host: host, Cookie: good.cookie } });
      assert.equal(getAct.headers.allow, 'POST');
      const logoutByGet = await request(`${base}/operator/logout`, { headers: { Host: host, Cookie: good.cookie } });
      assert.equal(logoutByGet.status, 405);

      // Nothing changed: no match started, no action but the log-in logged.
      const state = await request(`${base}/operator/state`, { headers: { Host: host, Cookie: good.cookie } });
      assert.equal(state.status, 200);
      assert.equal(state.json.match.status.phase, 'waiting');
      assert.ok(!state.json.actions.some((a) => a.what === 'Start Game'));

      // Guessing: the first failures are answered at once, later ones wait
      // longer each time; the right token is taken at once all the same.
      const times = [];
      for (let i = 0; i < 6; ++i) {
        const begun = Date.now();
        const wrong = await logIn(base, `guess-${i}-secret`);
        times.push(Date.now() - begun);
        assert.equal(wrong.answer.status, 401);
        assert.equal(wrong.answer.json.error, 'Wrong operator token.');
      }
      assert.ok(times[5] >= 900, `the sixth guess waited ${times[5]} ms`);
      assert.ok(times[5] > times[3], JSON.stringify(times));
      const right = await logIn(base, service.token, { name: 'second' });
      assert.equal(right.answer.status, 200);
      // Log-ins at once from one client queue up, none is lost.
      const together = await Promise.all([0, 1, 2].map((i) => logIn(base, `again-${i}`)));
      assert.deepEqual(together.map((t) => t.answer.status), [401, 401, 401]);

      // A client that goes while its log-in waits is simply dropped.
      for (let i = 0; i < 3; ++i) await logIn(base, `more-${i}`);
      await new Promise((resolve) => {
        const req = http.request(`${base}/operator/login`, {
          method: 'POST', headers: { ...json }, agent: false,
        });
        req.on('error', () => resolve());
        req.end(JSON.stringify({ secret: 'gone-guess' }), () => setTimeout(() => { req.destroy(); resolve(); }, 20));
      });
      await new Promise((resolve) => setTimeout(resolve, 400));
      assert.equal((await logIn(base, service.token, { name: 'third' })).answer.status, 200);

      // A cross-site log-in form is refused too.
      const foreign = await request(`${base}/operator/login`, {
        method: 'POST', headers: { ...json, Origin: 'http://evil.example' }, body: JSON.stringify({ secret: service.token }),
      });
      assert.equal(foreign.status, 403);

      // Logging out ends the session for good.
      const out = await request(`${base}/operator/logout`, {
        method: 'POST', headers: { ...json, Cookie: good.cookie, 'X-CSRF-Token': good.csrf }, body: '{}',
      });
      assert.equal(out.status, 200);
      const afterOut = await request(`${base}/operator/state`, { headers: { Host: host, Cookie: good.cookie } });
      assert.equal(afterOut.status, 401);

      // The spectators' page stays public and read-only.
      assert.equal((await request(`${base}/state.json`, { headers: { Host: host } })).status, 200);
      assert.equal((await request(`${base}/state.json`, { method: 'POST', headers: { Host: host }, body: '{}' })).status, 405);

      // The bot's password, given in the environment, is no longer there
      // for a reader of /proc once the service has taken it.
      await service.waitLine((l) => l.includes('action service: Log In'));
      const environ = fs.readFileSync(`/proc/${service.child.pid}/environ`, 'latin1');
      assert.ok(environ.includes('XDG_CONFIG_HOME='), 'the environment is read');
      assert.ok(!environ.includes('bot-pw-5521'), 'the password is wiped');

      // The failed log-ins are in the log with the address, never what was typed.
      await service.waitLine((l) => l.includes('action operator console: Failed log-in from 127.0.0.1 (as tester)'));
      for (const secret of [good.cookie.split('=')[1], good.csrf, right.csrf, 'guess-0-secret', 'again-1'])
        assert.ok(!service.output.includes(secret), 'nothing secret in the output');
    } finally {
      const ended = await service.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  // Twelve connections from this one address (as behind a reverse proxy)
  // send wrong answers as fast as they are answered.
  async function whileGuessing(base, until, body) {
    let guessing = true;
    const seen = new Map();
    const guesser = async (n) => {
      for (let i = 0; guessing; ++i) {
        const status = (await logIn(base, `wrong-${n}-${i}-guess`)).answer.status;
        seen.set(status, (seen.get(status) ?? 0) + 1);
      }
    };
    const trouble = [];
    const guessers = Array.from({ length: 12 }, (_, n) => guesser(n).catch((error) => trouble.push(error.message)));
    try {
      for (let waited = 0; !until(seen); waited += 20) {
        assert.ok(waited < 30000, JSON.stringify([...seen]));
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await body();
    } finally {
      guessing = false;
      await Promise.all(guessers);
    }
    assert.deepEqual(trouble, []);
    return seen;
  }

  test('twelve clients guessing from one address never keep the right token out', async () => {
    const service = await Service.start({ settings: { practicePlayers: '0' } });
    try {
      const base = service.base;
      const tries = [];
      // Once they have filled every place for a held answer.
      const seen = await whileGuessing(base, (seen) => (seen.get(429) ?? 0) >= 12, async () => {
        for (let i = 0; i < 24; ++i) {
          tries.push((await logIn(base, service.token, { name: `right${i}` })).answer.status);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      });
      assert.deepEqual(tries, Array(24).fill(200));
      assert.deepEqual([...seen.keys()].sort(), [401, 429], JSON.stringify([...seen]));
    } finally {
      const ended = await service.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  test('a new token ends the sessions of the old one at once', async () => {
    const service = await Service.start({ settings: { practicePlayers: '0' } });
    try {
      const base = service.base;
      const host = new URL(base).host;
      const first = await logIn(base, service.token);
      assert.equal(first.answer.status, 200);
      const rotated = execFileSync(process.env.TARNEL_PROGRAM, ['--rotate-operator-token'], {
        env: { ...process.env, XDG_CONFIG_HOME: path.join(service.dir, 'config') },
      }).toString();
      const token = rotated.split('\n')[0].split('shown this once: ')[1];
      assert.match(token, /^[A-Za-z0-9_-]{43}$/);
      const mode = fs.statSync(path.join(service.dir, 'config', 'Tarnel', 'operator-token')).mode & 0o777;
      assert.equal(mode, 0o600);
      assert.equal((await request(`${base}/operator/state`, { headers: { Host: host, Cookie: first.cookie } })).status, 401);
      assert.equal((await logIn(base, service.token)).answer.status, 401);
      assert.equal((await logIn(base, token)).answer.status, 200);
      await service.waitLine((l) => l.includes('New operator token: every session closed'));
      assert.ok(!service.output.includes(token));
    } finally {
      const ended = await service.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  test('a password hash instead of the token', async () => {
    const made = execFileSync(process.env.TARNEL_PROGRAM, ['--operator-password-hash'], {
      input: 'correct horse battery\n', env: { ...process.env, XDG_CONFIG_HOME: os.tmpdir() },
    }).toString().trim();
    assert.match(made, /^operatorPasswordHash=pbkdf2-sha256\$\d+\$[\w-]+\$[\w-]+$/);
    const service = await Service.start({ settings: { practicePlayers: '0', operatorPasswordHash: made.split('=')[1] } });
    try {
      assert.equal(service.token, undefined, 'no token is made when a password is set');
      assert.equal((await logIn(service.base, 'correct horse battery')).answer.status, 200);
      const wrong = await logIn(service.base, 'wrong horse battery');
      assert.equal(wrong.answer.json.error, 'Wrong password.');
      assert.ok(!service.output.includes('horse'));
    } finally {
      const ended = await service.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  test('guessed at from one address, the right password still gets in', async () => {
    // The fewest iterations the program takes, so the guesses run quickly.
    const salt = crypto.randomBytes(16);
    const key = crypto.pbkdf2Sync('correct horse battery', salt, 10000, 32, 'sha256');
    const hash = `pbkdf2-sha256$10000$${salt.toString('base64url')}$${key.toString('base64url')}`;
    const service = await Service.start({ settings: { practicePlayers: '0', operatorPasswordHash: hash } });
    try {
      const base = service.base;
      const first = await logIn(base, 'correct horse battery');
      assert.equal(first.answer.status, 200);
      // A browser that has logged in before is hashed ahead of the guesses.
      const known = first.answer.headers['set-cookie'].find((c) => c.startsWith('tarnel_known='));
      assert.match(known, /; Path=\/operator\/login; HttpOnly; SameSite=Strict; Max-Age=\d+$/);
      const host = new URL(base).host;
      const tries = [];
      await whileGuessing(base, (seen) => (seen.get(429) ?? 0) >= 12, async () => {
        tries.push((await logIn(base, 'correct horse battery')).answer.status);
        for (let i = 0; i < 6; ++i) {
          tries.push((await request(`${base}/operator/login`, {
            method: 'POST', body: JSON.stringify({ name: 'known', secret: 'correct horse battery' }),
            headers: { Host: host, Origin: base, 'Content-Type': 'application/json', Cookie: known.split(';')[0] },
          })).status);
        }
      });
      assert.deepEqual(tries, Array(7).fill(200));
    } finally {
      const ended = await service.stop();
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });

  test('both pages over HTTPS with a certificate made for the test', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-tls-'));
    const key = path.join(dir, 'key.pem');
    const cert = path.join(dir, 'cert.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
    const ca = fs.readFileSync(cert);
    const service = await Service.start({ settings: { practicePlayers: '0', tlsCertificateFile: cert, tlsKeyFile: key } });
    const trouble = [];
    let context;
    try {
      assert.match(service.base, /^https:\/\/127\.0\.0\.1:\d+$/);
      const spectators = await request(`${service.base}/`, { ca, headers: { Host: new URL(service.base).host } });
      assert.equal(spectators.status, 200);
      assert.match(spectators.text, /Scoreboard/);
      const session = await logIn(service.base, service.token, { ca });
      assert.equal(session.answer.status, 200);
      assert.match(session.setCookie, /; Secure/);
      // Plain HTTP on the same port gets no page.
      const plain = await request(`http://127.0.0.1:${service.port}/`, {}).catch((error) => error);
      assert.ok(plain instanceof Error || plain.status !== 200, `plain HTTP answered ${plain.status}`);
      // And the browser drives the console over HTTPS.
      ({ context } = await openConsole(service.base, trouble, { ignoreHTTPSErrors: true }));
      const page = context.pages()[0];
      await logInPage(page, service.token);
      await page.click('#cmdNew');
      await page.waitForFunction(() => [...document.querySelectorAll('#actions li')]
        .some((li) => li.textContent.endsWith('page tester: New Game')), null, WAIT);
      // The spectators' page follows over wss too: the New Game is seen live.
      const spectator = await context.newPage();
      await spectator.goto(`${service.base}/`);
      await spectator.waitForFunction(() => document.body.dataset.link === 'up'
        && document.getElementById('program').textContent === 'tarnelzone', null, WAIT);
      assert.deepEqual(trouble, []);
    } finally {
      await context?.close();
      const ended = await service.stop();
      fs.rmSync(dir, { recursive: true, force: true });
      assert.deepEqual(ended, { code: 0, signal: null }, service.stderr);
    }
  });
});
