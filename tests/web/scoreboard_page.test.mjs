// The scoreboard page in headless Chromium, fed by a console under
// tarnel-scenario: it follows a match as the console does.
// TARNEL_SCREENSHOTS=DIR also saves the page and the overlay during a
// practice match.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';

import { RUNNER, Runner, consoleRows, freePort, launchChromium } from './runner.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const WAIT = { timeout: 10000 };

let browser;
before(async () => {
  // rebound.example stands for a name an attacker points at this machine.
  browser = await launchChromium(['--host-resolver-rules=MAP rebound.example 127.0.0.1']);
});
after(async () => { await browser?.close(); });

// A fresh page that fails the test on any dialog or script error.
async function openPage(url, trouble, viewport = { width: 1100, height: 640 }) {
  const page = await browser.newPage({ viewport });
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
      assert.equal(await page.textContent('#link'), 'Cannot reach the program. Trying again…');
      assert.equal(await stateText(page), 'Not connected');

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
        '(The bound address is already in use). Another program (or another copy of this one) holds it: ' +
        'set scoreboardPort to a free port (or 0 for no page) in the settings file and start again. ' +
        'The console works on without it.']);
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
      // In a scene narrower than itself it narrows: every column head whole.
      const narrow = await openPage(runner.url + '?overlay=1', trouble, { width: 390, height: 844 });
      await waitForRows(narrow, await consoleRows(runner));
      const heads = await narrow.$$eval('#board th', (ths) => ths.map((th) => ({
        text: th.textContent, right: th.getBoundingClientRect().right, cut: th.scrollWidth > th.clientWidth + 1 })));
      for (const h of heads) assert.ok(h.right <= 390 && !h.cut, `${h.text} at ${h.right} px${h.cut ? ', cut' : ''}`);
      assert.deepEqual(trouble, []);
    } finally {
      await runner.stop();
    }
  });

  test('with the program gone the page says it cannot reach it, not "Waiting"', async () => {
    const runner = await Runner.start();
    const trouble = [];
    try {
      await runner.run();
      const page = await openPage(runner.url, trouble);
      await waitForState(page, 'Waiting');
      assert.equal(await page.textContent('#empty'), 'No players yet.');
      await runner.stop();
      await page.waitForFunction(() => document.body.dataset.link === 'down', null, WAIT);
      assert.equal(await stateText(page), 'Not connected');
      assert.equal(await page.textContent('#empty'), 'Cannot reach the program.');
      assert.equal(await page.isVisible('#empty'), true);
      assert.equal(await page.isVisible('#link'), true);
      assert.doesNotMatch(await page.textContent('body'), /Waiting|No players yet/);
    } finally {
      await runner.stop();
    }
  });

  // Viewers reload, leave and come in every order, in a real browser: the
  // program must live through it (under the sanitized build a stale socket
  // is caught as a use after free).
  test('reloads and viewers coming and going leave the program running', async () => {
    const runner = await Runner.start({ lines: ['event AvatarAdd 206=1000 207="Ann"'] });
    const trouble = [];
    try {
      await runner.run();
      const rows = await consoleRows(runner);
      const open = async () => {
        const page = await openPage(runner.url, trouble);
        await waitForRows(page, rows);
        return page;
      };
      const orders = [
        ['reload', 'reload', 'reload', 'reload'],  // one viewer, four reloads
        ['open', 'open', 'close 0', 'open', 'reload', 'close 1', 'open', 'close 0', 'close 0'],
        ['open', 'open', 'open', 'close 2', 'close 1', 'close 0', 'open'],
        ['open', 'open', 'open', 'close 0', 'close 0', 'close 0', 'open'],
        ['open', 'reload', 'open', 'reload', 'close 0', 'reload', 'open'],
      ];
      // A wait that fails because the program died says so, with its last words.
      const attempt = async (what, body) => {
        try {
          await body();
        } catch (error) {
          const ended = await Promise.race([runner.exited, new Promise((r) => setTimeout(() => r(null), 2000))]);
          if (ended) throw new Error(`the program ended (${JSON.stringify(ended)}) at ${what}: ${runner.stderr.slice(0, 3000)}`);
          throw error;
        }
      };
      for (const order of orders) {
        const pages = [];
        await attempt(`${order}: first`, async () => { pages.push(await open()); });
        for (const step of order) await attempt(`${order}: ${step}`, async () => {
          if (step === 'open') pages.push(await open());
          else if (step === 'reload') {
            const page = pages[pages.length - 1];
            await page.reload();
            await page.waitForFunction(() => document.body.dataset.link === 'up', null, WAIT);
            await waitForRows(page, rows);
          } else {
            const [page] = pages.splice(Number(step.split(' ')[1]), 1);
            await page.close();
          }
          assert.equal(runner.child.exitCode, null, `${order} at ${step}: ${runner.stderr}`);
        });
        for (const page of pages) await page.close();
        // Still serving and still answering its console.
        const state = await (await fetch(new URL('state.json', runner.url))).json();
        assert.deepEqual(state.players.map((p) => p.name), ['Ann']);
        assert.equal(await runner.show('txtNames'), '\r\nAnn');
      }
      assert.equal(runner.child.exitCode, null, runner.stderr);
      assert.equal(runner.child.signalCode, null, runner.stderr);
      assert.deepEqual(trouble, []);
    } finally {
      await runner.stop();
    }
  });

  test('a page of another origin cannot open the feed, and a rebound name gets no page', async () => {
    const runner = await Runner.start({ lines: ['event AvatarAdd 206=1000 207="Ann"'] });
    const port = await freePort();
    const target = `ws://127.0.0.1:${runner.port}/live`;
    const evil = http.createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(`<script>
        const s = new WebSocket(${JSON.stringify(target)});
        s.onopen = () => { document.title = 'opened'; };
        s.onclose = () => { if (document.title !== 'opened') document.title = 'refused'; };
      </script>`);
    });
    await new Promise((resolve) => evil.listen(port, '127.0.0.1', resolve));
    try {
      await runner.run();
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${port}/`);
      await page.waitForFunction(() => document.title !== '', null, WAIT);
      assert.equal(await page.title(), 'refused');
      await page.close();

      // DNS rebinding: the browser reaches this machine under a foreign name.
      const rebound = await browser.newPage();
      const response = await rebound.goto(`http://rebound.example:${runner.port}/`);
      assert.equal(response.status(), 421);
      assert.doesNotMatch(await rebound.content(), /Scoreboard<\/h1>/);
      const feed = await rebound.evaluate((url) => new Promise((resolve) => {
        const s = new WebSocket(url);
        s.onopen = () => resolve('opened');
        s.onclose = () => resolve('refused');
      }), `ws://rebound.example:${runner.port}/live`);
      assert.equal(feed, 'refused');
      await rebound.close();

      // The page's own origin, under either of its names, is served.
      const trouble = [];
      for (const host of ['127.0.0.1', 'localhost']) {
        const own = await openPage(`http://${host}:${runner.port}/`, trouble);
        await waitForRows(own, await consoleRows(runner));
        await own.close();
      }
      assert.deepEqual(trouble, []);
    } finally {
      evil.close();
      await runner.stop();
    }
  });

  // A practice match gives KVD texts of 15 digits (0.333333333333333).
  const PRACTICE = ['practice 12 3', 'type txtFrag "25"', 'click cmdStart', 'advance 5000', 'advance 40000'];

  for (const [size, viewport] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
    test(`the board fits a ${size} screen, and long KVD texts do not widen it`, async () => {
      const runner = await Runner.start({ lines: PRACTICE.slice(0, 2) });
      const trouble = [];
      try {
        await runner.run();
        const page = await openPage(runner.url, trouble, viewport);
        await waitForRows(page, await consoleRows(runner));
        const columns = () => page.$$eval('#board th', (ths) => ths.map((th) => Math.round(th.getBoundingClientRect().right)));
        const before = await columns();  // every KVD "0"
        await runner.run(...PRACTICE.slice(2));
        await waitForRows(page, await consoleRows(runner));
        const look = await page.evaluate(() => {
          const panel = document.querySelector('.board-panel');
          const box = (el) => el.getBoundingClientRect();
          return {
            pageWidth: document.scrollingElement.scrollWidth,
            panelOverflow: panel.scrollWidth - panel.clientWidth,
            tableRight: box(document.getElementById('board')).right,
            panelRight: box(panel).right,
            inPlayRight: box(document.querySelector('th.inplay')).right,
            onRight: box(document.querySelector('#board tbody tr td.inplay')).right,
            longest: Math.max(...[...document.querySelectorAll('td.kvd')].map((td) => td.textContent.length)),
          };
        });
        assert.ok(look.longest >= 15, `longest KVD text ${look.longest}`);
        assert.deepEqual(await columns(), before, 'the columns moved');
        assert.ok(look.pageWidth <= viewport.width, `page ${look.pageWidth} px wide`);
        assert.ok(look.panelOverflow <= 0, `board overflows its panel by ${look.panelOverflow} px`);
        assert.ok(look.tableRight <= look.panelRight + 0.5, JSON.stringify(look));
        assert.ok(look.inPlayRight <= viewport.width && look.onRight <= viewport.width, JSON.stringify(look));
        assert.deepEqual(trouble, []);
      } finally {
        await runner.stop();
      }
    });
  }

  // WCAG's contrast of two sRGB colours.
  function contrast(a, b) {
    const lum = ([r, g, b2]) => {
      const c = [r, g, b2].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  }

  test('the overlay after a match fits a stream scene and its standings read on any picture', async () => {
    const runner = await Runner.start({ lines: [...PRACTICE, 'click cmdEnd'] });
    const trouble = [];
    try {
      await runner.run();
      const page = await openPage(runner.url + '?overlay=1', trouble, { width: 460, height: 520 });
      await page.waitForFunction(() => !document.getElementById('standings').hidden, null, WAIT);
      const look = await page.evaluate(() => {
        const rgba = (text) => text.match(/[\d.]+/g).map(Number);
        const panel = document.getElementById('standings');
        const texts = [...document.querySelectorAll('#standings-list li span')].map((el) => rgba(getComputedStyle(el).color));
        const last = document.querySelector('#standings-list li:last-child').getBoundingClientRect();
        return {
          scroll: [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight],
          background: rgba(getComputedStyle(panel).backgroundColor),
          texts,
          lastBottom: last.bottom,
          entries: document.querySelectorAll('#standings-list li').length,
        };
      });
      assert.deepEqual(look.scroll, [460, 520], 'the overlay scrolls');
      assert.equal(look.entries, 12);
      assert.ok(look.lastBottom <= 520, `the last standing ends at ${look.lastBottom} px`);
      const [r, g, b, a = 1] = look.background;
      for (const picture of [[255, 255, 255], [128, 128, 128], [0, 0, 0]]) {
        const seen = [r, g, b].map((v, i) => v * a + picture[i] * (1 - a));
        for (const text of look.texts)
          assert.ok(contrast(text.slice(0, 3), seen) >= 4.5, `contrast ${contrast(text.slice(0, 3), seen).toFixed(2)} over ${picture}`);
      }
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
      const shoot = async (name, query, viewport, omitBackground = false) => {
        const page = await openPage(runner.url + query, trouble, viewport);
        await waitForRows(page, await consoleRows(runner));
        await page.screenshot({ path: path.join(dir, name), omitBackground });
        await page.close();
      };
      await shoot('scoreboard-page.png', '', { width: 1280, height: 800 });
      await shoot('scoreboard-phone.png', '', { width: 390, height: 844 });
      await runner.run('click cmdEnd');
      await shoot('scoreboard-overlay.png', '?overlay=1', { width: 460, height: 520 }, true);
      assert.deepEqual(trouble, []);
    } finally {
      await runner.stop();
    }
  });
});
