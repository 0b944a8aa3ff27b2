// A practice match refereed into a league file, read back through
// /league.json and the league page in headless Chromium: the leaderboard,
// the last match's standings and one player's history, names as text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Runner, launchChromium } from './runner.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const WAIT = { timeout: 10000 };

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => { await browser?.close(); });

test('a match in the league, on /league.json and the page', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-league-page-'));
  const file = path.join(dir, 'league.sqlite');
  const runner = await Runner.start({
    settings: { league: file, arena: 'north' },
    lines: [
      'event AvatarAdd 206=1000 207="Ann"',
      `event AvatarAdd 206=1001 207=${JSON.stringify(HOSTILE)}`,
      'type txtFrag "2"',
      'click cmdStart',
      'advance 5000',
      'event AvatarChange 206=1000 208=2000 210=0',
      'event AvatarChange 206=1001 208=2000 210=0',
      'event AvatarClick 206=1001 285=1000',
      'event AvatarChange 206=1000 208=2000 210=0',
      'event AvatarClick 206=1001 285=1000',
    ],
  });
  const trouble = [];
  try {
    await runner.run();
    assert.ok(fs.existsSync(file), 'no league file');
    const league = await (await fetch(new URL('league.json', runner.url))).json();
    assert.deepEqual(league.leaderboard.map((r) => [r.name, r.matches, r.wins, r.kills, r.deaths]),
      [[HOSTILE, 1, 1, 2, 0], ['Ann', 1, 0, 0, 2]]);
    assert.equal(league.matches.length, 1);
    assert.equal(league.matches[0].arena, 'north');
    assert.equal(league.matches[0].ending, 'frag limit');
    assert.equal(league.player, null);
    const one = await (await fetch(new URL(`league.json?player=${encodeURIComponent(HOSTILE)}`, runner.url))).json();
    assert.equal(one.player.name, HOSTILE);
    assert.deepEqual(one.player.history.map((h) => [h.kills, h.deaths, h.won]), [[2, 0, true]]);

    // Odd asks: a huge name is cut, a broken one still gets JSON, only GET is served.
    const huge = await (await fetch(new URL(`league.json?player=${'x'.repeat(10000)}`, runner.url))).json();
    assert.equal(huge.player.name.length, 200);
    const broken = await fetch(new URL('league.json?player=%FF%FE%00', runner.url));
    assert.equal(broken.status, 200);
    assert.equal((await broken.json()).player.career, null);
    assert.equal((await fetch(new URL('league.json', runner.url), { method: 'POST', body: 'x' })).status, 405);

    const page = await browser.newPage();
    page.on('dialog', async (d) => { trouble.push(`dialog: ${d.message()}`); await d.dismiss(); });
    page.on('pageerror', (e) => trouble.push(`page error: ${e.message}`));
    page.on('console', (m) => { if (m.type() === 'error') trouble.push(`console: ${m.text()}`); });
    await page.goto(new URL(`league?player=${encodeURIComponent(HOSTILE)}`, runner.url).href);
    await page.waitForFunction(() => document.querySelectorAll('#leaderboard tbody tr').length === 2, null, WAIT);
    const rows = () => page.$$eval('#leaderboard tbody tr', (trs) => trs.map((tr) => tr.children[0].textContent));
    assert.deepEqual(await rows(), [HOSTILE, 'Ann']);
    // Sorting by deaths puts Ann first.
    await page.click('#leaderboard th[data-key="deaths"]');
    assert.deepEqual(await rows(), ['Ann', HOSTILE]);
    assert.equal(await page.textContent('#player-name'), HOSTILE);
    assert.match(await page.textContent('#player-career'), /^1 matches, 1 wins, 2 kills, 0 deaths/);
    assert.equal(await page.$$eval('#last-matches > li', (lis) => lis.length), 1);
    assert.equal(await page.$$eval('img', (imgs) => imgs.length), 0, 'a name became markup');
    assert.deepEqual(trouble, []);
  } finally {
    await runner.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('without a league there is no league page', async () => {
  const runner = await Runner.start({ settings: { league: 'off' } });
  try {
    await runner.run();
    for (const route of ['league', 'league.json', 'league.js'])
      assert.equal((await fetch(new URL(route, runner.url))).status, 404, route);
  } finally {
    await runner.stop();
  }
});
