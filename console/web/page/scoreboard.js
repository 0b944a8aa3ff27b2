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
  // With team play: the teams in their listed order, and one heading row each.
  let teams = null;
  const heads = new Map(); // group index -> tr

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
    // Only while a ready check runs.
    tr.classList.toggle('ready', row.ready === true);
    tr.classList.toggle('not-ready', row.ready === false);
    const team = teams && teams.find((t) => t.name === row.team);
    cells[0].style.boxShadow = team ? 'inset 4px 0 0 ' + team.colour : '';
  }

  // A row's group: its team's place in the list, the players with none last.
  function groupOf(row) {
    if (!teams) return 0;
    const i = teams.findIndex((t) => t.name === row.team);
    return i < 0 ? teams.length : i;
  }

  function headRow(group) {
    let tr = heads.get(group);
    if (!tr) {
      tr = el('tr', 'team-head');
      const td = el('td');
      td.colSpan = 5;
      td.appendChild(el('span', 'swatch'));
      td.appendChild(el('span', 'team-name'));
      td.appendChild(el('span', 'team-total'));
      tr.appendChild(td);
      heads.set(group, tr);
    }
    const team = teams[group];
    const cell = tr.firstChild;
    cell.children[0].style.background = team ? team.colour : 'transparent';
    cell.children[1].textContent = team ? team.name : 'No team';
    cell.children[2].textContent = team ? team.kills + (team.kills === 1 ? ' kill' : ' kills') : '';
    return tr;
  }

  // Rows follow the console's order, by session; with teams, team by team
  // under each team's heading.
  function placeRows() {
    const order = [...rows.values()].sort((a, b) => groupOf(a.row) - groupOf(b.row) || a.row.session - b.row.session);
    const wanted = [];
    let group = -1;
    for (const entry of order) {
      const g = groupOf(entry.row);
      if (teams && g !== group) { group = g; wanted.push(headRow(g)); }
      wanted.push(entry.tr);
    }
    for (const tr of heads.values()) if (!wanted.includes(tr)) tr.remove();
    let at = body.firstChild;
    for (const tr of wanted) {
      if (tr !== at) body.insertBefore(tr, at);
      else at = at.nextSibling;
    }
    $('empty').hidden = rows.size > 0;
  }

  function setTeams(list) {
    teams = list || null;
    document.body.classList.toggle('teams', !!teams);
    for (const entry of rows.values()) fillRow(entry.tr, entry.row);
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
    if (reshaped || teams) placeRows();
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
    for (const t of match.teams || []) {
      const li = el('li', 'team' + (t.name === match.winningTeam ? ' winner' : ''));
      const swatch = el('span', 'swatch');
      swatch.style.background = t.colour;
      li.appendChild(swatch);
      li.appendChild(el('span', 'name', 'Team ' + t.name));
      li.appendChild(el('span', 'score', t.kills + ' / ' + t.deaths));
      list.appendChild(li);
    }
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
      const lead = m.teams ? (m.winningTeam ? 'Team ' + m.winningTeam + ' won' : 'a draw')
        : top ? top.name + ' · ' + top.kills + ' kills' : 'no players';
      li.appendChild(el('span', 'leader', lead));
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
      setTeams(message.teams);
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
    if (message.teams) setTeams(message.teams);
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
