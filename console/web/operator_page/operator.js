// The operator console: draws what /operator/state holds and sends each
// control to the program, which decides everything. Texts are set as text,
// never as markup.
'use strict';

const POLL_MS = 700;
let csrf = '';
let lastNotices = -1;
let timer = 0;

const $ = (id) => document.getElementById(id);

function view(name) { document.body.dataset.view = name; }

function showNotice(text) {
  $('notice-text').textContent = text;
  $('notice').hidden = false;
}

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf },
    body: JSON.stringify(body),
  });
  let answer = {};
  try { answer = await response.json(); } catch (e) { answer = {}; }
  if (response.status === 401 && path !== '/operator/login') { toLogin(); }
  return { status: response.status, answer };
}

async function act(body) {
  const { status, answer } = await post('/operator/act', body);
  if (status !== 200) {
    if (status !== 401) showNotice(answer.error || `The program answered ${status}.`);
  } else if (answer.notices && answer.notices.length) {
    showNotice(answer.notices[answer.notices.length - 1]);
  }
  await refresh();
  return answer;
}

function fillList(list, items, make, empty) {
  list.replaceChildren(...items.map(make));
  if (empty) $(empty).hidden = items.length > 0;
}

function li(text, cls) {
  const item = document.createElement('li');
  item.textContent = text;
  if (cls) item.className = cls;
  return item;
}

function drawConnection(c) {
  const line = $('connection');
  let text;
  if (c.state === 'loggedIn') {
    text = `Logged in to ${c.world} since ${shownTime(c.since)}.`;
  } else if (c.state === 'lost') {
    text = `Not in ${c.world || 'the world'} since ${shownTime(c.since)}${c.reason ? `: ${c.reason}` : '.'}`;
    text += c.nextAttempt ? ` Next attempt at ${shownTime(c.nextAttempt)} (attempt ${c.attempt}).`
      : ' Log in again under Control.';
  } else {
    text = `Logged out since ${shownTime(c.since)}.`;
  }
  line.textContent = text;
  line.className = `connection connection-${c.state || 'loggedOut'}`;
}

function setBox(id, text) {
  const box = $(id);
  if (!box || document.activeElement === box) return;
  if (box.value !== text) box.value = text;
}

function lines(text) { return (text || '').split('\r\n'); }

function drawBoard(boxes) {
  const columns = ['txtNames', 'txtScore', 'txtDeaths', 'txtKVD', 'txtPlaying'].map((b) => lines(boxes[b]).slice(1));
  const rows = columns[0].map((_, i) => columns.map((c) => c[i] ?? '')).filter((r) => r.some((v) => v !== ''));
  const body = $('board').tBodies[0];
  body.replaceChildren(...rows.map((row) => {
    const tr = document.createElement('tr');
    row.forEach((value, i) => {
      const td = document.createElement('td');
      td.textContent = value;
      if (i > 0) td.className = 'num';
      tr.append(td);
    });
    return tr;
  }));
  $('board-empty').hidden = rows.length > 0;
}

function drawMatch(match) {
  const status = match.status || {};
  const phase = $('phase');
  phase.textContent = status.text || '';
  phase.className = `badge phase-${status.phase || 'waiting'}`;
  $('limit').textContent = status.limitText || '';
  $('time-left').textContent = status.timeLeftText || '';
  const standings = match.standings;
  $('standings').hidden = !standings;
  if (standings) {
    $('announcement').textContent = standings.announcement || '';
    // Ranked as the spectators' page ranks them: kills, then fewer deaths.
    const ranked = (standings.players || []).map((p, i) => ({ p, i }))
      .sort((a, b) => b.p.kills - a.p.kills || a.p.deaths - b.p.deaths || a.i - b.i).map((x) => x.p);
    fillList($('standings-list'), ranked, (r) => li(`${r.name}: ${r.kills} kills, ${r.deaths} deaths, KVD ${r.ratio}`));
  }
}

// Team play: the players team by team, with each team's colour and total,
// and a choice that moves a player (the program decides; the page only asks).
function drawTeams(match) {
  const teams = match.teams;
  $('teams').hidden = !teams;
  $('cmdCancelReady').hidden = !match.readyCheck;
  if (!teams) return;
  const players = match.players || [];
  const groups = teams.map((t) => ({ team: t, players: players.filter((p) => p.team === t.name) }));
  groups.push({ team: null, players: players.filter((p) => !teams.some((t) => t.name === p.team)) });
  const holder = $('team-groups');
  if (holder.contains(document.activeElement)) return;  // a choice is being made
  holder.replaceChildren(...groups.filter((g) => g.team || g.players.length > 0).map((g) => {
    const box = document.createElement('section');
    box.className = 'team';
    const head = document.createElement('h4');
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    if (g.team) swatch.style.background = g.team.colour;
    head.append(swatch, g.team ? `${g.team.name}: ${g.team.kills} kills, ${g.team.deaths} deaths` : 'No team');
    const list = document.createElement('ul');
    for (const p of g.players) {
      const item = document.createElement('li');
      const name = document.createElement('span');
      name.textContent = `${p.name} (${p.kills}/${p.deaths})` + (p.ready === undefined ? '' : p.ready ? ' ✓ ready' : ' not ready');
      const move = document.createElement('select');
      move.setAttribute('aria-label', `Team of ${p.name}`);
      for (const t of [...teams.map((t) => t.name), '']) {
        const option = document.createElement('option');
        option.value = t;
        option.textContent = t || 'No team';
        option.selected = (p.team || '') === t;
        move.append(option);
      }
      move.addEventListener('change', () => act({ control: 'movePlayer', session: p.session, team: move.value }));
      item.append(name, move);
      list.append(item);
    }
    box.append(head, list);
    return box;
  }));
}

function draw(state) {
  csrf = state.csrf;
  view('console');
  $('program').textContent = state.program;
  $('respawn-caption').textContent = state.respawnCaption;
  $('caption').textContent = state.caption;
  $('user').textContent = state.user;
  const boxes = state.boxes;
  for (const id of Object.keys(boxes)) if (id !== 'txtChatF') setBox(id, boxes[id]);
  $('zone-frame').hidden = !('txtNWx' in boxes);
  $('signup-frame').hidden = !('txtSignUp' in boxes);
  drawConnection(state.connection || {});
  // The program's own line is left out once stale; the window keeps it.
  const newest = $('txtChatF');
  newest.textContent = lines(state.newest ?? boxes.txtChatF).join('\n');
  newest.style.color = state.newestStyle.color;
  newest.style.fontWeight = state.newestStyle.bold ? 'bold' : 'normal';
  newest.style.fontStyle = state.newestStyle.italic ? 'italic' : 'normal';
  $(state.fragLimit ? 'optFrag' : 'optTime').checked = true;
  fillList($('txtChat'), state.history.filter((l) => l !== ''), (l) => li(l));
  drawBoard(boxes);
  drawMatch(state.match || {});
  drawTeams(state.match || {});
  // Offered while nobody has answered, from here or elsewhere.
  $('unfinished').hidden = !state.unfinished;
  $('unfinished-text').textContent = state.unfinished || '';
  fillList($('words'), state.words.slice().reverse(),
    (w) => li(`${shownTime(w.at)}  ${w.who ? `whispers to ${w.who}` : 'says'}: ${w.what}`, w.who ? 'whisper' : 'say'), 'words-empty');
  fillList($('actions'), state.actions.slice().reverse(), (a) => li(`${shownTime(a.at)}  ${a.who}: ${a.what}`), 'actions-empty');
  fillList($('notices'), state.notices.slice().reverse(), (n) => li(n), 'notices-empty');
  if (lastNotices >= 0 && state.notices.length > lastNotices) showNotice(state.notices[state.notices.length - 1]);
  lastNotices = state.notices.length;
}

function toLogin(passwordLogIn) {
  csrf = '';
  lastNotices = -1;
  if (passwordLogIn !== undefined) $('secret-label').textContent = passwordLogIn ? 'Password' : 'Operator token';
  view('login');
}

async function refresh() {
  try {
    const response = await fetch('/operator/state', { credentials: 'same-origin', cache: 'no-store' });
    $('link').hidden = true;
    const state = await response.json();
    if (response.status === 401) { toLogin(state.passwordLogIn); return; }
    if (response.status !== 200) { showNotice(state.error || `The program answered ${response.status}.`); return; }
    draw(state);
  } catch (e) {
    $('link').hidden = false;
  }
}

function loop() {
  clearTimeout(timer);
  refresh().finally(() => { timer = setTimeout(loop, POLL_MS); });
}

function boxesOf(form) {
  const boxes = {};
  for (const input of form.querySelectorAll('input')) boxes[input.dataset.name || input.id] = input.value;
  return boxes;
}

document.addEventListener('DOMContentLoaded', () => {
  $('login-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    $('login-error').textContent = '';
    $('login-button').disabled = true;
    try {
      const { status, answer } = await post('/operator/login', { name: $('login-name').value, secret: $('login-secret').value });
      if (status === 200) {
        $('login-secret').value = '';
        csrf = answer.csrf;
        await refresh();
      } else {
        $('login-error').textContent = answer.error || `The program answered ${status}.`;
      }
    } finally {
      $('login-button').disabled = false;
    }
  });
  $('leave').addEventListener('click', async () => {
    await post('/operator/logout', {});
    toLogin();
  });
  $('notice-ok').addEventListener('click', () => { $('notice').hidden = true; });
  for (const button of document.querySelectorAll('button[data-control]'))
    button.addEventListener('click', () => act({ control: button.dataset.control }));
  for (const option of ['optFrag', 'optTime'])
    $(option).addEventListener('change', () => { if ($(option).checked) act({ control: option }); });
  for (const box of document.querySelectorAll('input[data-box]')) {
    if (box.id === 'txtMain') continue;
    box.addEventListener('change', () => act({ control: 'edit', box: box.dataset.box, text: box.value }));
  }
  $('speak-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const text = $('txtMain').value;
    $('txtMain').value = '';
    await act({ control: 'say', text });
  });
  $('login-bot').addEventListener('submit', async (event) => {
    event.preventDefault();
    const answer = await act({ control: 'cmdLogin', boxes: boxesOf($('login-bot')) });
    $('txtPPW').value = '';
    if (answer.avatar !== undefined) $('txtAv').value = answer.avatar;
    if (answer.done) $('frmLogIn').open = false;
  });
  $('teleport').addEventListener('submit', async (event) => {
    event.preventDefault();
    const answer = await act({ control: 'cmdTeleport', boxes: boxesOf($('teleport')) });
    if (answer.done) $('frmTeleport').open = false;
  });
  loop();
});
