// The program without its window, as a service runs it, for the browser
// tests of the operator console: its own configuration folder, no display,
// its standard output read line by line, stopped by its process id.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

import { Child, WAIT_MS, freePort } from './runner.mjs';

export const PROGRAM = process.env.TARNEL_PROGRAM;

export class Service extends Child {
  static async start({ settings = {}, program = PROGRAM } = {}) {
    if (!program) throw new Error('TARNEL_PROGRAM names no program');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-operator-'));
    for (let attempt = 0; attempt < 5; ++attempt) {
      const port = await freePort();
      const config = path.join(dir, 'config', 'Tarnel');
      fs.mkdirSync(config, { recursive: true });
      const all = {
        botCitizen: '318', botName: 'Ref', botWorld: 'Arena', botPosition: '0 0.5 0 270',
        practicePlayers: '6', scoreboardPort: String(port), ...settings,
      };
      fs.writeFileSync(path.join(config, 'tarnel.conf'),
        '[General]\n' + Object.entries(all).map(([k, v]) => `${k}=${v}\n`).join(''));
      // Its own folders: a league it keeps by default lands in the data folder.
      const env = {
        ...process.env, XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_DATA_HOME: path.join(dir, 'data'),
        TARNEL_BOT_PASSWORD: 'bot-pw-5521',
      };
      for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM']) delete env[name];
      const child = spawn(program, ['--headless'], { env, cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
      const service = new Service(child, dir, port);
      const at = await service.waitLine((l) => l.includes('Operator console at') || l.includes('cannot be used')
        || l.includes('not served'));
      if (service.lines[at].includes('Operator console at')) {
        service.base = service.lines[at].match(/Operator console at (\S+)\/operator/)[1];
        const token = service.lines.find((l) => l.includes('Operator token, shown this once: '));
        service.token = token ? token.split('shown this once: ')[1] : undefined;
        return service;
      }
      await service.stop();
      if (!service.lines[at].includes('cannot be used')) throw new Error(service.lines[at]);
    }
    throw new Error('no free port could be had');
  }

  constructor(child, dir, port) {
    super(child, 'the program');
    this.dir = dir;
    this.port = port;
  }

  get output() { return this.lines.join('\n') + '\n' + this.stderr; }

  told() { return this.output; }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), WAIT_MS);
    const ended = await this.exited;
    clearTimeout(timer);
    fs.rmSync(this.dir, { recursive: true, force: true });
    return ended;
  }
}

// One request with every header as given (Host and Origin too); the answer's
// status, headers and body. ca: the certificate an https server must show.
export function request(url, { method = 'GET', headers = {}, body, ca } = {}) {
  const target = new URL(url);
  const client = target.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = client.request(target, { method, headers, ca, timeout: WAIT_MS, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => {
        let json;
        try { json = JSON.parse(text); } catch (e) { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Logs in as the page does; the session's cookie and CSRF token.
export async function logIn(base, secret, { name = 'tester', ca } = {}) {
  const host = new URL(base).host;
  const answer = await request(`${base}/operator/login`, {
    method: 'POST', ca,
    headers: { Host: host, Origin: base, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, secret }),
  });
  const set = answer.headers['set-cookie']?.[0] ?? '';
  return { answer, setCookie: set, cookie: set.split(';')[0], csrf: answer.json?.csrf };
}
