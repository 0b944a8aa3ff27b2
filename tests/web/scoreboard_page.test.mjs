// The scoreboard page in headless Chromium, fed by a console under
// tarnel-scenario: it follows a match as the console does.
// TARNEL_SCREENSHOTS=DIR also saves the page and the overlay during a
// practice match.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { RUNNER, Runner, consoleRows } from './runner.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const WAIT = { timeout: 10000 };

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.TARNEL_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'],
    timeout: 30000,
  });
});
after(async () => { await browser?.close(); });

// A fresh page that fails the test on any dialog or script error.
async function openPage(url, trouble) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 640 } });
  page.on('dialog', async (dialog) => { trouble.push(`dialog: ${dialog.message()}`); await dialog.dismiss(); });
  page.on('pageerror', (error) => trouble.push(`page error: ${error.message}`));
  page.on('console', (m) => { if (m.type() === 'error') trouble.push(`console: ${m.text()}`); });
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.link === 'up', null, WAIT);
  return page;
}

const pageRows = (page) =>
  page.$$eval('#board tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));

async function waitForRows(page, expected) {
  await page.waitForFunction(
    (want) => JSON.stringify([...document.querySelectorAll('#board tbody tr')]
      .map((tr) => [...tr.children].map((td) => td.textContent))) === want,
    JSON.stringify(expected), WAIT).catch(async () => {
    assert.deepEqual(await pageRows(page), expected);
  });
}

const stateText = (page) => page.textContent('#state');
async function waitForState(page, text) {
  await page.waitForFunction((want) => document.getElementById('state').textContent === want, text, WAIT)
    .catch(async () => assert.equal(await stateText(page), text));
}

describe('the scoreboard page', () => {
  test('rows, state and feed follow a match, names stay text, /state.json agrees', async () => {
    const runner = await Runner.start({
      lines: [
        'event AvatarAdd 206=1000 207="Ann"',
        `event AvatarAdd 206=1001 207=${JSON.stringify(HOSTILE)}`,
        'type txtFrag "2"',
      ],
    });
    const trouble = [];
    try {
      await runner.run();
      const page = await openPage(runner.url, trouble);
      await waitForState(page, 'Waiting');
      await waitForRows(page, await consoleRows(runner));

      await runner.run('click cmdStart');
      assert.match(await stateText(page), /^Starting in [1-5] seconds?$/);
      await page.waitForFunction(() => document.getElementById('limit').textContent === 'Frag limit: 2 frags', null, WAIT);
      await runner.run('advance 5000');
      await waitForState(page, 'Live');

      // Both walk out of the safe zone, then the hostile name frags Ann.
      await runner.run(
        'event AvatarChange 206=1000 208=2000 210=0',
        'event AvatarChange 206=1001 208=2000 210=0',
        'event AvatarClick 206=1001 285=1000');
      const rows = await consoleRows(runner);
      assert.deepEqual(rows[1], [HOSTILE, '1', '0', '1', 'On']);
      await waitForRows(page, rows);
      await page.waitForFunction((want) => document.querySelector('#feed li')?.textContent === want,
        `${HOSTILE} fragged Ann.`, WAIT);
      assert.equal(await page.$$eval('img', (imgs) => imgs.length), 0, 'a name became markup');

      const state = await (await fetch(new URL('state.json', runner.url))).json();
      const score = (await runner.show('txtScore')).split('\r\n').slice(1);
      assert.deepEqual(state.players.map((p) => String(p.kills)), score);
      assert.deepEqual(state.players.map((p) => p.name), ['Ann', HOSTILE]);
      assert.equal(state.status.phase, 'live');
      assert.deepEqual(state.feed, [`${HOSTILE} fragged Ann.`]);

      // The second frag reaches the limit: over, with standings and the match listed.
      await runner.run('event AvatarChange 206=1000 208=2000 210=0', 'event AvatarClick 206=1001 285=1000');
      await waitForState(page, 'Over');
      await waitForRows(page, await consoleRows(runner));
      assert.equal(await page.isVisible('#standings'), true);
      assert.equal(await page.textContent('#announcement'), `Game Over. ${HOSTILE} has won the match.`);
      assert.equal(await page.textContent('#standings-list li .name'), HOSTILE);
      assert.equal(await page.$$eval('#matches li', (lis) => lis.length), 1);
      const over = await (await fetch(new URL('state.json', runner.url))).json();
      assert.equal(over.standings.ending, 'frag limit');
      assert.deepEqual(over.standings.players.map((p) => [p.name, p.kills, p.deaths]),
        [['Ann', 0, 2], [HOSTILE, 2, 0]]);
      assert.deepEqual(trouble, []);
    } finally {
      await runner.stop();
    }
  });

  test('comes back by itself when the bot restarts', async () => {
    const first = await Runner.start({ lines: ['event AvatarAdd 206=1000 207="Ann"'] });
    const trouble = [];
    let second;
    try {
      await first.run();
      const page = await openPage(first.url, trouble);
      await waitForRows(page, await consoleRows(first));
      await first.stop();
      await page.waitForFunction(() => document.body.dataset.link === 'down', null, WAIT);
      assert.equal(await page.isVisible('#link'), true);

      second = await Runner.start({ port: first.port, lines: ['event AvatarAdd 206=1000 207="Zed"'] });
      await second.run();
      await page.waitForFunction(() => document.body.dataset.link === 'up', null, { timeout: 15000 });
      await waitForRows(page, await consoleRows(second));
      assert.equal(await page.isVisible('#link'), false);
    } finally {
      await first.stop();
      await second?.stop();
    }
  });

  test('a port in use is told once in the chat history and the console works on', async () => {
    const first = await Runner.start();
    let second;
    try {
      second = await Runner.start({ port: first.port, served: false, lines: ['event AvatarAdd 206=1000 207="Ann"'] });
      const history = (await second.show('txtChat')).split('\r\n').filter((l) => l.includes('Scoreboard page'));
      assert.deepEqual(history, [`Scoreboard page not served: 127.0.0.1 port ${first.port} cannot be used ` +
        '(The bound address is already in use). The console works on without it.']);
      assert.equal(await second.show('txtNames'), '\r\nAnn');
      const state = await (await fetch(new URL('state.json', first.url))).json();
      assert.deepEqual(state.players, []);  // the first program's page, untouched
    } finally {
      await first.stop();
      await second?.stop();
    }
  });

  test('a scenario that sets no scoreboardPort serves no page', async () => {
    const child = spawn(RUNNER, ['-'], { env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
    const runner = new Runner(child, 0);
    try {
      runner.write('program tarnelzone');
      assert.equal((await runner.show('txtChat')).includes('Scoreboard page'), false);
    } finally {
      await runner.stop();
    }
  });

  test('the overlay is transparent and compact, and stays text', async () => {
    const runner = await Runner.start({ lines: [`event AvatarAdd 206=1000 207=${JSON.stringify(HOSTILE)}`] });
    const trouble = [];
    try {
      await runner.run();
      const page = await openPage(runner.url + '?overlay=1', trouble);
      await waitForRows(page, await consoleRows(runner));
      const look = await page.evaluate(() => ({
        html: getComputedStyle(document.documentElement).backgroundColor,
        body: getComputedStyle(document.body).backgroundColor,
        matches: getComputedStyle(document.querySelector('.matches-panel')).display,
        width: document.querySelector('main').getBoundingClientRect().width,
      }));
      assert.equal(look.html, 'rgba(0, 0, 0, 0)');
      assert.equal(look.body, 'rgba(0, 0, 0, 0)');
      assert.equal(look.matches, 'none');
      assert.ok(look.width <= 480, `overlay ${look.width} px wide`);
      assert.equal(await page.$$eval('img', (imgs) => imgs.length), 0);
      assert.deepEqual(trouble, []);
    } finally {
      await runner.stop();
    }
  });

  test('screenshots of a practice match', { skip: !process.env.TARNEL_SCREENSHOTS }, async () => {
    const dir = process.env.TARNEL_SCREENSHOTS;
    const runner = await Runner.start({
      settings: {},
      lines: ['practice 8 3', 'type txtFrag "25"', 'click cmdStart', 'advance 5000', 'advance 40000',
        'click cmdEnd', 'click cmdStart', 'advance 5000', 'advance 70000'],
    });
    const trouble = [];
    try {
      await runner.run();
      const page = await openPage(runner.url, trouble);
      await waitForState(page, 'Live');
      await page.screenshot({ path: path.join(dir, 'scoreboard-page.png') });
      const overlay = await browser.newPage({ viewport: { width: 460, height: 520 } });
      await overlay.goto(runner.url + '?overlay=1');
      await overlay.waitForFunction(() => document.body.dataset.link === 'up', null, WAIT);
      await overlay.screenshot({ path: path.join(dir, 'scoreboard-overlay.png'), omitBackground: true });
      assert.deepEqual(trouble, []);
    } finally {
      await runner.stop();
    }
  });
});
