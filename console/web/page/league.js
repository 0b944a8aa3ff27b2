// The league page: every name and text from the league goes in as text
// (textContent), never as markup.
"use strict";

const player = new URLSearchParams(location.search).get("player") || "";
let rows = [];
let sortKey = "kills";
let descending = true;

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

function playerLink(name) {
  const a = el("a", name);
  a.href = "/league?player=" + encodeURIComponent(name);
  return a;
}

function drawBoard() {
  const body = document.querySelector("#leaderboard tbody");
  const sorted = rows.slice().sort((a, b) => {
    const x = a[sortKey], y = b[sortKey];
    const order = typeof x === "string" ? String(x).localeCompare(String(y)) : x - y;
    return descending ? -order : order;
  });
  body.replaceChildren(...sorted.map((r) => {
    const tr = document.createElement("tr");
    const name = el("td", undefined, "name");
    name.append(playerLink(r.name));
    const kvd = el("td", r.kvd, "num kvd");
    kvd.title = r.kvd;
    tr.append(name, el("td", r.matches, "num"), el("td", r.wins, "num"), el("td", r.kills, "num"),
              el("td", r.deaths, "num"), kvd, el("td", r.bestKills, "num"),
              el("td", shownTime(r.lastSeen), "seen"));
    return tr;
  }));
  document.getElementById("board-empty").hidden = rows.length > 0;
  for (const th of document.querySelectorAll("#leaderboard th")) {
    th.setAttribute("aria-sort", th.dataset.key === sortKey ? (descending ? "descending" : "ascending") : "none");
  }
}

function drawMatches(matches) {
  const list = document.getElementById("last-matches");
  list.replaceChildren(...matches.map((m) => {
    const li = el("li");
    const head = [m.arena || m.program, shownTime(m.start), m.state === "ended" ? m.ending : m.state]
      .filter(Boolean).join(" · ");
    li.append(el("div", head, "match-head"));
    const ol = el("ol");
    for (const s of m.standings) {
      const item = el("li");
      item.append(playerLink(s.name), el("span", " " + s.kills + " / " + s.deaths + " (" + s.kvd + ")"));
      ol.append(item);
    }
    li.append(ol);
    return li;
  }));
  document.getElementById("matches-empty").hidden = matches.length > 0;
}

function drawPlayer(p) {
  const panel = document.getElementById("player");
  if (!p) return;
  panel.hidden = false;
  document.getElementById("player-name").textContent = p.name;
  const c = p.career;
  document.getElementById("player-career").textContent = c
    ? c.matches + " matches, " + c.wins + " wins, " + c.kills + " kills, " + c.deaths +
      " deaths, KVD " + c.kvd + ", best match " + c.bestKills + " kills"
    : "No finished match yet.";
  document.getElementById("player-history").replaceChildren(...p.history.map((h) =>
    el("li", [shownTime(h.start), h.arena || h.program, h.kills + " / " + h.deaths, h.won ? "won" : "", h.state]
      .filter(Boolean).join(" · "))));
}

async function load() {
  const response = await fetch("/league.json" + (player ? "?player=" + encodeURIComponent(player) : ""));
  const league = await response.json();
  rows = league.leaderboard.map((r) => Object.assign({}, r, { kvdValue: r.deaths ? r.kills / r.deaths : r.kills }));
  drawBoard();
  drawMatches(league.matches);
  drawPlayer(league.player);
}

for (const th of document.querySelectorAll("#leaderboard th")) {
  th.addEventListener("click", () => {
    if (sortKey === th.dataset.key) descending = !descending;
    else { sortKey = th.dataset.key; descending = th.dataset.key !== "name"; }
    drawBoard();
  });
}
load();
