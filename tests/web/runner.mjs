// Drives tarnel-scenario through its standard input, with the scoreboard
// page served on a free loopback port, for the browser tests.
import { spawn } from 'node:child_process';
import net from 'node:net';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

export const RUNNER = process.env.TARNEL_SCENARIO;

// Debian's Chromium, headless; playwright-core brings no browser of its own.
export function launchChromium(args = []) {
  return chromium.launch({
    executablePath: process.env.TARNEL_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', ...args],
    timeout: 30000,
  });
}
export const WAIT_MS = 15000;

// A port nobody listens on just now; the runner's "cannot be used" line
// makes the caller try another if something took it meanwhile.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A transcript text ("\r\nAnn\r\n\x01") back to itself.
export function unquote(text) {
  return JSON.parse(text.replace(/\\x([0-9a-f]{2})/g, '\\u00$1'));
}

// A program started for a test: its standard output kept line by line, its
// errors as text, and how it ended once it has.
export class Child {
  constructor(child, name) {
    this.child = child;
    this.name = name;
    this.lines = [];
    this.stderr = '';
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: child.stdout }).on('line', (line) => this.lines.push(line));
    child.stderr.on('data', (chunk) => { this.stderr += chunk; });
  }

  // What a failed wait shows of the program.
  told() { return this.stderr; }

  // Waits for a line that satisfies test, counting from line `from`.
  async waitLine(test, from = 0, what = 'a line') {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      for (let i = from; i < this.lines.length; ++i) if (test(this.lines[i])) return i;
      if (this.child.exitCode !== null || this.child.signalCode !== null)
        throw new Error(`${this.name} ended waiting for ${what}: ${this.told()}`);
      if (Date.now() > deadline) throw new Error(`no ${what} within ${WAIT_MS} ms: ${this.told()}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
}

export class Runner extends Child {
  constructor(child, port) {
    super(child, 'runner');
    this.port = port;
    this.url = `http://127.0.0.1:${port}/`;
  }

  // Starts a runner whose scenario serves the page; setup lines follow
  // `program`. Tries a few ports in case one is taken between look and use.
  static async start({ program = 'tarnelzone', settings = {}, lines = [], port, cwd, env = {}, served = true } = {}) {
    if (!RUNNER) throw new Error('TARNEL_SCENARIO names no runner');
    for (let attempt = 0; attempt < 5; ++attempt) {
      const chosen = port ?? (await freePort());
      const child = spawn(RUNNER, ['-'], {
        env: { ...process.env, ...env, QT_QPA_PLATFORM: 'offscreen' },
        cwd,
        stdio: ['pipe', 'pipe', 'pipe'],
      });
      const runner = new Runner(child, chosen);
      const all = { scoreboardPort: String(chosen), ...settings };
      for (const [name, value] of Object.entries(all)) runner.write(`setting ${name} ${JSON.stringify(value)}`);
      runner.write(`program ${program}`);
      const history = await runner.show('txtChat');
      if (history.includes('Scoreboard page at') || (port !== undefined && !served)) {
        for (const line of lines) runner.write(line);
        return runner;
      }
      await runner.stop();
      if (port !== undefined) throw new Error(`port ${port} not served: ${JSON.stringify(history)}`);
    }
    throw new Error('no free port could be had');
  }

  write(line) {
    this.child.stdin.write(line + '\n');
  }

  // The runner's `show WHAT`, once every line before it has been carried out.
  async show(what) {
    const from = this.lines.length;
    this.write(`show ${what}`);
    const prefix = `${what} = `;
    const at = await this.waitLine((l) => l.startsWith(prefix), from, `show ${what}`);
    const value = this.lines[at].slice(prefix.length);
    return value.startsWith('"') ? unquote(value) : value;
  }

  // Lines, then their effects complete.
  async run(...lines) {
    for (const line of lines) this.write(line);
    await this.show('caption');
  }

  // Ends the runner by its own process id, at once.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.destroy();
      this.child.kill('SIGKILL');
    }
    await this.exited;
  }

  // Closes its input so it finishes as a scenario does.
  async finish() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), WAIT_MS);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

// The console's five columns as rows, from the runner's show.
export async function consoleRows(runner) {
  const columns = {};
  for (const box of ['txtNames', 'txtScore', 'txtDeaths', 'txtKVD', 'txtPlaying'])
    columns[box] = (await runner.show(box)).split('\r\n').slice(1);
  return columns.txtNames.map((name, i) => [
    name, columns.txtScore[i], columns.txtDeaths[i], columns.txtKVD[i], columns.txtPlaying[i],
  ]);
}
