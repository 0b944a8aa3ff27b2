// The live scoreboard: follows the bot's feed at /live. Every text from the
// bot is written with textContent only.
'use strict';

(function () {
  const overlay = new URLSearchParams(location.search).get('overlay') === '1';
  document.documentElement.classList.toggle('overlay', overlay);
  const FEED_LINES = overlay ? 3 : 10;
  const MATCHES = 10;

  const $ = (id) => document.getElementById(id);
  const body = document.querySelector('#board tbody');
  const rows = new Map(); // session -> { row, tr }
  let matches = [];
  let countdown = null;

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = String(text);
    return node;
  }

  function makeRow() {
    const tr = el('tr');
    for (const cls of ['name', 'num kills', 'num deaths', 'num kvd', 'inplay']) tr.appendChild(el('td', cls));
    return tr;
  }

  function fillRow(tr, row) {
    const cells = tr.children;
    tr.dataset.session = String(row.session);
    cells[0].textContent = row.name;
    cells[1].textContent = String(row.kills);
    cells[2].textContent = String(row.deaths);
    cells[3].textContent = row.ratio;
    cells[3].title = row.ratio;  // the whole text where the column cuts it short
    cells[4].textContent = row.inPlay ? 'On' : 'Off';
    tr.classList.toggle('on', row.inPlay);
  }

  // Rows follow the console's order: by session.
  function placeRows() {
    const order = [...rows.keys()].sort((a, b) => a - b);
    let at = body.firstChild;
    for (const session of order) {
      const tr = rows.get(session).tr;
      if (tr !== at) body.insertBefore(tr, at);
      else at = at.nextSibling;
    }
    $('empty').hidden = rows.size > 0;
  }

  function setRows(list, removed) {
    let reshaped = false;
    for (const session of removed || []) {
      const entry = rows.get(session);
      if (entry) { entry.tr.remove(); rows.delete(session); reshaped = true; }
    }
    for (const row of list) {
      let entry = rows.get(row.session);
      if (!entry) { entry = { tr: makeRow() }; rows.set(row.session, entry); reshaped = true; }
      entry.row = row;
      fillRow(entry.tr, row);
    }
    if (reshaped) placeRows();
  }

  function showCountdown(status) {
    if (countdown) { clearInterval(countdown); countdown = null; }
    if (status.phase !== 'starting' || status.startsInMs === null) return;
    const deadline = performance.now() + status.startsInMs;
    const tick = () => {
      const left = Math.max(1, Math.ceil((deadline - performance.now()) / 1000));
      $('state').textContent = 'Starting in ' + left + (left === 1 ? ' second' : ' seconds');
    };
    countdown = setInterval(tick, 200);
  }

  // Says so plainly while the program cannot be reached; what the board still
  // shows is its last state, dimmed.
  function setLink(up, reason) {
    document.body.dataset.link = up ? 'up' : 'down';
    $('link').hidden = up;
    if (up) return;
    $('link').textContent = (reason || 'Cannot reach the program.') + ' Trying again…';
    if (countdown) { clearInterval(countdown); countdown = null; }
    const state = $('state');
    state.textContent = 'Not connected';
    state.className = 'badge phase-none';
    $('limit').textContent = '';
    $('time-left').textContent = '';
    $('empty').textContent = 'Cannot reach the program.';
    $('empty').hidden = rows.size > 0;
  }

  function setStatus(status) {
    const state = $('state');
    state.textContent = status.text;
    state.className = 'badge phase-' + status.phase;
    $('limit').textContent = status.limitText;
    $('time-left').textContent = status.timeLeftText;
    document.body.dataset.phase = status.phase;
    showCountdown(status);
    $('standings').hidden = !(status.phase === 'over' && matches.length > 0);
    document.body.classList.toggle('standing', !$('standings').hidden);
  }

  function addFeed(lines) {
    const list = $('feed');
    for (const line of lines) list.insertBefore(el('li', null, line), list.firstChild);
    while (list.children.length > FEED_LINES) list.lastChild.remove();
    $('feed-empty').hidden = list.children.length > 0;
  }

  function ranked(players) {
    return players
      .map((p, i) => ({ p, i }))
      .sort((a, b) => b.p.kills - a.p.kills || a.p.deaths - b.p.deaths || a.i - b.i)
      .map((x) => x.p);
  }

  function showStandings() {
    const match = matches[0];
    const list = $('standings-list');
    list.replaceChildren();
    if (!match) return;
    $('announcement').textContent = match.announcement;
    for (const p of ranked(match.players)) {
      const li = el('li');
      li.appendChild(el('span', 'name', p.name));
      li.appendChild(el('span', 'score', p.kills + ' / ' + p.deaths + ' · ' + p.ratio));
      list.appendChild(li);
    }
  }

  const ENDINGS = { 'frag limit': 'Frag limit', 'time limit': 'Time limit', 'end game': 'Ended by host' };

  function showMatches() {
    const list = $('matches');
    list.replaceChildren();
    for (const m of matches) {
      const li = el('li');
      li.appendChild(el('span', 'when', shownTime(m.end)));
      li.appendChild(el('span', 'how', ENDINGS[m.ending] || m.ending));
      const top = ranked(m.players)[0];
      li.appendChild(el('span', 'leader', top ? top.name + ' · ' + top.kills + ' kills' : 'no players'));
      li.appendChild(el('span', 'count', m.players.length + (m.players.length === 1 ? ' player' : ' players')));
      list.appendChild(li);
    }
    $('matches-empty').hidden = matches.length > 0;
    showStandings();
  }

  function apply(message) {
    if (message.type === 'full') {
      $('empty').textContent = 'No players yet.';
      for (const entry of rows.values()) entry.tr.remove();
      rows.clear();
      $('program').textContent = message.program;
      matches = message.matches.slice(0, MATCHES);
      showMatches();
      $('feed').replaceChildren();
      addFeed([...message.feed].reverse());
      setRows(message.players, []);
      placeRows();
      setStatus(message.status);
      return;
    }
    if (message.type !== 'change') return;
    if (message.rows) setRows(message.rows, message.removed);
    if (message.feed) addFeed(message.feed);
    if (message.ended) {
      matches.unshift(message.ended);
      matches = matches.slice(0, MATCHES);
      showMatches();
    }
    if (message.status) setStatus(message.status);
  }

  // Comes back by itself when the bot restarts.
  let retry = 500;
  function connect() {
    const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live');
    socket.onopen = () => { retry = 500; setLink(true); };
    socket.onmessage = (event) => {
      try { apply(JSON.parse(event.data)); } catch (e) { console.error(e); }
    };
    socket.onclose = (event) => {
      setLink(false, event.reason);
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, 5000);
    };
  }
  connect();
})();
