// A practice match refereed into a league file, read back through
// /league.json and the league page in headless Chromium: the leaderboard,
// the last match's standings and one player's history, names as text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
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

// A cell of RFC 4180 CSV read back: quotes undone, doubled quotes single.
function parseCsv(text) {
  const rows = [];
  let row = [], cell = '', quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; ++i; } else if (c === '"') quoted = false; else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(cell); cell = ''; }
    else if (c === '\r' && text[i + 1] === '\n') { row.push(cell); rows.push(row); row = []; cell = ''; ++i; }
    else cell += c;
  }
  assert.equal(cell + row.join(''), '', 'the last line ends with CR LF');
  return rows;
}

test('hostile names on /league.csv and /league.json', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-league-csv-'));
  const file = path.join(dir, 'league.sqlite');
  const names = ['=HYPERLINK("http://x","y")', 'a,"b"', '\u202eecila', '@cmd', 'two\nlines'];
  const shown = ['\'=HYPERLINK("http://x","y")', 'a,"b"', '\ufffdecila', '\'@cmd', 'two\u240alines'];
  const lines = names.map((n, i) => `event AvatarAdd 206=${1000 + i} 207=${JSON.stringify(n)}`);
  lines.push('type txtFrag "1"', 'click cmdStart', 'advance 5000');
  for (let i = 0; i < names.length; ++i) lines.push(`event AvatarChange 206=${1000 + i} 208=2000 210=0`);
  lines.push('event AvatarClick 206=1000 285=1002');
  const runner = await Runner.start({ settings: { league: file, arena: '-north' }, lines });
  try {
    await runner.run();
    const csv = await fetch(new URL('league.csv', runner.url));
    assert.equal(csv.status, 200);
    assert.equal(csv.headers.get('content-type'), 'text/csv; charset=utf-8; header=present');
    assert.equal(csv.headers.get('content-disposition'), 'attachment; filename="league.csv"');
    const rows = parseCsv(await csv.text());
    assert.deepEqual(rows[0], ['arena', 'match', 'program', 'world', 'state', 'start_utc', 'end_utc', 'ending',
      'player', 'kills', 'deaths', 'kvd']);
    assert.equal(rows.length, 1 + names.length);
    const id = rows[1][1];
    for (const row of rows.slice(1)) {
      assert.equal(row.length, 12);
      assert.deepEqual([row[0], row[1], row[2], row[4], row[7]], ['\'-north', id, 'tarnelzone', 'ended', 'frag limit']);
      assert.match(row[5], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    }
    assert.deepEqual(rows.slice(1).map((r) => r[8]).sort(), shown.slice().sort());
    assert.deepEqual(rows.find((r) => r[8] === shown[0]).slice(9), ['1', '0', '1']);
    // One match alone; a match not held, or no number, is not found.
    const one = await fetch(new URL(`league.csv?match=${id}`, runner.url));
    assert.equal(one.headers.get('content-disposition'), `attachment; filename="league-match-${id}.csv"`);
    assert.deepEqual(parseCsv(await one.text()), rows);
    for (const ask of ['?match=999', '?match=x', '?match=-1', `?match=${id}%00`])
      assert.equal((await fetch(new URL(`league.csv${ask}`, runner.url))).status, 404, ask);
    // The same gate as every page.
    assert.equal((await fetch(new URL('league.csv', runner.url), { method: 'POST', body: 'x' })).status, 405);
    const foreign = await new Promise((resolve) => {
      http.get({ host: '127.0.0.1', port: runner.port, path: '/league.csv', headers: { Host: 'evil.example' } },
        (r) => { r.resume(); resolve(r.statusCode); });
    });
    assert.equal(foreign, 421);

    // The JSON and the page show names as the scoreboard does.
    const league = await (await fetch(new URL('league.json', runner.url))).json();
    assert.ok(league.leaderboard.some((r) => r.name === '\ufffdecila'));
    assert.ok(!JSON.stringify(league).includes('\u202e'));
    const page = await browser.newPage();
    await page.goto(new URL('league', runner.url).href);
    await page.waitForFunction((n) => document.querySelectorAll('#leaderboard tbody tr').length === n, names.length, WAIT);
    const text = await page.textContent('body');
    assert.ok(text.includes('\ufffdecila') && !text.includes('\u202e'));
    // Its link, made of the name as shown, finds its history.
    await page.click('#leaderboard a:text-is("\ufffdecila")');
    await page.waitForFunction(() => !document.getElementById('player').hidden, null, WAIT);
    assert.equal(await page.textContent('#player-name'), '\ufffdecila');
    assert.match(await page.textContent('#player-career'), /^1 matches, 0 wins, 0 kills, 1 deaths/);
    await page.close();
  } finally {
    await runner.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Contrast of two CSS colours (rgb()/rgba() over an opaque ground), as WCAG counts it.
function contrast(fg, bg) {
  const parts = (c) => c.match(/[\d.]+/g).map(Number);
  const lum = ([r, g, b]) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const [a, b] = [lum(parts(fg)), lum(parts(bg))].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

test('the league page reads well on a desktop and a phone', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-league-look-'));
  const file = path.join(dir, 'league.sqlite');
  const names = ['alice', 'bob', 'charlotte', 'dmitri', 'eve', 'frank'];
  const lines = names.map((n, i) => `event AvatarAdd 206=${1000 + i} 207=${JSON.stringify(n)}`);
  // Two matches to a frag limit of 3: each shooter hits the next player along.
  for (const shots of [[0, 0, 1, 2, 0], [3, 1, 3, 3]]) {
    lines.push('type txtFrag "3"', 'click cmdStart', 'advance 5000');
    for (let i = 0; i < names.length; ++i) lines.push(`event AvatarChange 206=${1000 + i} 208=2000 210=0`);
    for (const s of shots) {
      const v = (s + 1) % names.length;
      lines.push(`event AvatarChange 206=${1000 + v} 208=2000 210=0`, `event AvatarClick 206=${1000 + s} 285=${1000 + v}`);
    }
  }
  const runner = await Runner.start({ settings: { league: file, arena: 'north' }, lines });
  try {
    await runner.run();
    for (const [label, viewport] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
      const page = await browser.newPage({ viewport });
      await page.goto(new URL('league?player=alice', runner.url).href);
      await page.waitForFunction((n) => document.querySelectorAll('#leaderboard tbody tr').length === n, names.length, WAIT);
      const look = await page.evaluate(() => {
        // Only a KVD may end in "…", as on the scoreboard.
        const cut = [...document.querySelectorAll('#leaderboard th, #leaderboard td:not(.kvd), #leaderboard a')]
          .filter((e) => e.scrollWidth > e.clientWidth + 1 || getComputedStyle(e).textOverflow === 'ellipsis')
          .map((e) => e.textContent);
        const ground = getComputedStyle(document.querySelector('.board-panel')).backgroundColor;
        const links = [...document.querySelectorAll('a')].map((a) => {
          let node = a, bg = 'rgba(0, 0, 0, 0)';
          while (node && /rgba\(.*, 0\)/.test(bg)) { bg = getComputedStyle(node).backgroundColor; node = node.parentElement; }
          return { text: a.textContent, color: getComputedStyle(a).color, bg: /rgba\(.*, 0\)/.test(bg) ? ground : bg };
        });
        const board = document.querySelector('.board-panel');
        return { cut, links, scrolls: board.scrollWidth > board.clientWidth, page: document.documentElement.scrollWidth };
      });
      assert.deepEqual(look.cut, [], `${label}: cut`);
      for (const l of look.links) assert.ok(contrast(l.color, l.bg) >= 4.5, `${label}: ${l.text} ${l.color} on ${l.bg}`);
      assert.ok(look.page <= viewport.width, `${label}: the page is ${look.page} px wide`);
      if (label === 'desktop') assert.equal(look.scrolls, false, 'the desktop board scrolls');
      assert.match(await page.textContent('#leaderboard tbody tr td:last-child'), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/);
      if (process.env.TARNEL_SCREENSHOTS)
        await page.screenshot({ path: path.join(process.env.TARNEL_SCREENSHOTS, `league-${label}.png`), fullPage: label === 'phone' });
      await page.close();
    }
  } finally {
    await runner.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
