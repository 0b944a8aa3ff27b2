// The program under tarnel-scenario writes match records only when the
// matchRecords setting names a file: unset, a whole match leaves no file in
// its working folder, home or temporary folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';

import { Runner } from './runner.mjs';

const MATCH = [
  'event AvatarAdd 206=1000 207="Ann"',
  'event AvatarAdd 206=1001 207="Bob"',
  'type txtFrag "1"',
  'click cmdStart',
  'advance 5000',
  'event AvatarChange 206=1000 208=2000 210=0',
  'event AvatarChange 206=1001 208=2000 210=0',
  'event AvatarClick 206=1000 285=1001',
  'click cmdStart',
  'advance 5000',
  'click cmdEnd',
];

function filesUnder(dir) {
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => !e.isDirectory()).map((e) => path.join(e.parentPath ?? e.path, e.name));
}

async function inSandbox(body) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-records-'));
  const home = path.join(root, 'home');
  const tmp = path.join(root, 'tmp');
  const work = path.join(root, 'work');
  for (const d of [home, tmp, work]) fs.mkdirSync(d);
  const env = { HOME: home, TMPDIR: tmp, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: tmp };
  try {
    await body({ root, work, env });
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

test('unset, two ended matches write no file anywhere', async () => {
  await inSandbox(async ({ root, work, env }) => {
    const runner = await Runner.start({ cwd: work, env, lines: MATCH });
    try {
      await runner.run();
      for (const said of ['Game Over. Ann has won the match.', 'Game ended by host.'])
        assert.ok(runner.lines.some((l) => l.includes(`Say("${said}")`)), said);
    } finally {
      await runner.finish();
    }
    assert.deepEqual(filesUnder(root), []);
  });
});

test('set, each ended match adds one JSON line', async () => {
  await inSandbox(async ({ root, work, env }) => {
    const file = path.join(root, 'matches.jsonl');
    const runner = await Runner.start({ cwd: work, env, settings: { matchRecords: file }, lines: MATCH });
    try {
      await runner.run();
    } finally {
      await runner.finish();
    }
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    assert.equal(lines.pop(), '');
    const records = lines.map((l) => JSON.parse(l));
    assert.deepEqual(records.map((r) => r.ending), ['frag limit', 'end game']);
    const [first] = records;
    assert.equal(first.program, 'tarnelzone');
    assert.equal(first.announcement, 'Game Over. Ann has won the match.');
    assert.deepEqual(first.limit, { kind: 'frags', value: 1 });
    assert.deepEqual(first.players, [
      { name: 'Ann', kills: 1, deaths: 0, ratio: '1' },
      { name: 'Bob', kills: 0, deaths: 1, ratio: '0' },
    ]);
    assert.ok(Date.parse(first.end) >= Date.parse(first.start));
    assert.deepEqual(filesUnder(root), [file]);
  });
});

test('a FIFO at the path is refused at once and told once, and the console goes on', async () => {
  await inSandbox(async ({ root, work, env }) => {
    const fifo = path.join(root, 'matches.fifo');
    execFileSync('mkfifo', [fifo]);
    const runner = await Runner.start({ cwd: work, env, settings: { matchRecords: fifo }, lines: MATCH });
    try {
      await runner.run();  // a blocking open would stop the runner here
      const told = (await runner.show('txtChat')).split('\r\n').filter((l) => l.startsWith('Match record'));
      assert.deepEqual(told, [`Match record not written to ${fifo}: a FIFO, not a regular file. ` +
        'Further failures are not told.']);
    } finally {
      await runner.finish();
    }
  });
});
