/*
 * Serves the station's single web page as one embedded string of markup, style and script. The
 * script builds one panel per sheet from /api/sheets, keyed by port, and removes the panel of a
 * port that is no longer listed. Each poll refreshes the title, state, product, source, frame
 * rate, verdict, one table row per box and the counters. The canvas draws the last fetched frame
 * stretched to the reported frame size, so box corners given in frame pixels line up. Each box is
 * outlined in the colour of its match state, and a box that no result names counts as Empty.
 */
#include "StationWebServer.h"

// The page is compiled in: stations have no internet, so no external
// scripts, fonts or style sheets. It polls /api/sheets four times a second
// and fetches a sheet's frame only when a new one exists and the last one
// has been drawn, so a browser asks for at most four frames per second per
// sheet.
const std::string& stationPageHtml() {
    // A panel's shownSequence starts at -1, so the first frame listed is always fetched. The
    // loading flag blocks a second request until onload or onerror clears it; after an error
    // shownSequence has already moved on, so that frame is fetched again only once the sequence
    // changes. The ?seq= query gives every frame its own address, so a cached picture is never
    // reused. A failed fetch marks the header lost and leaves the panels as they were. Each next
    // poll is scheduled 250 ms after the last one ends, so a slow server slows polling instead of
    // stacking requests.
    static const std::string page = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarnwick station</title>
<style>
body { font-family: sans-serif; margin: 0; background: #f0f0f0; color: #222; }
header { background: #2c3e50; color: #fff; padding: 8px 16px; display: flex; gap: 16px; align-items: center; }
header h1 { font-size: 18px; margin: 0; }
#connection { margin-left: auto; font-weight: bold; }
#connection.lost { color: #ff8080; }
#sheets { display: grid; grid-template-columns: repeat(auto-fit, minmax(560px, 1fr)); gap: 12px; padding: 12px; }
.sheet { background: #fff; border-radius: 6px; padding: 10px; box-shadow: 0 1px 3px rgba(0,0,0,.2); }
.sheet h2 { font-size: 16px; margin: 0 0 6px 0; }
.state { display: inline-block; padding: 1px 8px; border-radius: 10px; font-size: 12px; color: #fff; }
.state.running { background: #2e8b57; } .state.stopped { background: #b22222; }
.meta { font-size: 13px; color: #555; margin-bottom: 6px; }
canvas { width: 100%; background: #333; display: block; }
table { border-collapse: collapse; width: 100%; margin-top: 6px; font-size: 13px; }
th, td { border: 1px solid #ccc; padding: 3px 6px; text-align: left; }
td.Yes { color: #2e8b57; font-weight: bold; } td.No { color: #b22222; font-weight: bold; } td.Empty { color: #777; }
.verdict { font-weight: bold; } .verdict.PASS { color: #2e8b57; } .verdict.FAIL { color: #b22222; }
.counters { font-size: 12px; color: #444; margin-top: 6px; }
</style>
</head>
<body>
<header><h1>Tarnwick</h1><span id="station"></span><span id="connection">connecting</span></header>
<div id="sheets"></div>
<script>
"use strict";
const panels = new Map();
const colours = { Yes: "#22c55e", No: "#ef4444", Empty: "#9ca3af" };

function text(tag, content, cls) {
  const e = document.createElement(tag);
  if (content !== undefined) e.textContent = content;
  if (cls) e.className = cls;
  return e;
}

function panelFor(sheet) {
  let p = panels.get(sheet.port);
  if (p) return p;
  const root = text("section", undefined, "sheet");
  root.id = "sheet-" + sheet.port;
  const title = text("h2");
  const meta = text("div", "", "meta");
  const canvas = document.createElement("canvas");
  canvas.width = 960; canvas.height = 540;
  const verdict = text("div", "", "verdict");
  const table = text("table");
  table.innerHTML = "<thead><tr><th>Box</th><th>Type</th><th>Text</th><th>Match</th></tr></thead><tbody></tbody>";
  const counters = text("div", "", "counters");
  root.append(title, meta, canvas, verdict, table, counters);
  document.getElementById("sheets").append(root);
  p = { root, title, meta, canvas, verdict, table, counters, image: new Image(), shownSequence: -1, loading: false, sheet };
  p.image.onload = () => { p.loading = false; draw(p); };
  p.image.onerror = () => { p.loading = false; };
  panels.set(sheet.port, p);
  return p;
}

function draw(p) {
  const c = p.canvas, g = c.getContext("2d"), s = p.sheet;
  // Box corners are in frame pixels; the picture may come smaller.
  if (p.image.naturalWidth) {
    c.width = s.frame_width || p.image.naturalWidth; c.height = s.frame_height || p.image.naturalHeight;
    g.drawImage(p.image, 0, 0, c.width, c.height);
  } else {
    g.fillStyle = "#333"; g.fillRect(0, 0, c.width, c.height);
  }
  const states = new Map();
  const texts = new Map();
  if (s.latest) for (const b of s.latest.boxes) { states.set(b.id, b.match); texts.set(b.id, b.text); }
  g.lineWidth = Math.max(2, c.width / 400);
  g.font = Math.max(14, Math.round(c.width / 60)) + "px sans-serif";
  for (const b of s.boxes) {
    if (!b.corners.length) continue;
    const state = states.get(b.id) || "Empty";
    g.strokeStyle = colours[state];
    g.beginPath();
    g.moveTo(b.corners[0][0], b.corners[0][1]);
    for (const pt of b.corners.slice(1)) g.lineTo(pt[0], pt[1]);
    g.closePath(); g.stroke();
    const label = b.id + (texts.get(b.id) ? ": " + texts.get(b.id) : "");
    const x = Math.min(...b.corners.map(q => q[0])), y = Math.min(...b.corners.map(q => q[1]));
    g.fillStyle = "rgba(0,0,0,0.6)";
    g.fillRect(x, Math.max(0, y - 22), g.measureText(label).width + 8, 22);
    g.fillStyle = colours[state];
    g.fillText(label, x + 4, Math.max(16, y - 5));
  }
}

function update(sheet) {
  const p = panelFor(sheet);
  p.sheet = sheet;
  p.title.textContent = "Sheet on port " + sheet.port + " ";
  p.title.append(text("span", sheet.running ? "running" : "stopped", "state " + (sheet.running ? "running" : "stopped")));
  p.meta.textContent = "Product: " + sheet.product + " | Source: " + sheet.source + " | " + sheet.fps.toFixed(1) + " frames/s";
  const tbody = p.table.tBodies[0];
  tbody.textContent = "";
  if (sheet.latest) {
    p.verdict.textContent = sheet.latest.status + "  frame " + sheet.latest.frame_number + "  " + sheet.latest.frame + "  " + sheet.latest.cycle_ms + " ms";
    p.verdict.className = "verdict " + sheet.latest.status;
    for (const b of sheet.latest.boxes) {
      const row = tbody.insertRow();
      row.append(text("td", b.id), text("td", b.type), text("td", b.text), text("td", b.match, b.match));
    }
  } else {
    p.verdict.textContent = sheet.running ? "waiting for the first result" : "stopped";
    p.verdict.className = "verdict";
  }
  if (sheet.stats) {
    const c = sheet.stats.since_start, m = sheet.stats.cycle_ms;
    p.counters.textContent = "inspected " + c.inspected + ", pass " + c.pass + ", fail " + c.fail +
      ", no read " + c.noread + ", dropped " + c.dropped + ", not located " + c.unlocated +
      " | cycle p50 " + m.p50 + " ms, p95 " + m.p95 + " ms, max " + m.max + " ms";
  }
  if (sheet.frame_sequence !== p.shownSequence && sheet.frame_width > 0 && !p.loading) {
    p.loading = true;
    p.shownSequence = sheet.frame_sequence;
    p.image.src = "/api/sheets/" + sheet.port + "/frame.jpg?seq=" + sheet.frame_sequence;
  } else {
    draw(p);
  }
}

async function poll() {
  const status = document.getElementById("connection");
  try {
    const response = await fetch("/api/sheets", { cache: "no-store" });
    if (!response.ok) throw new Error(response.status);
    const data = await response.json();
    document.getElementById("station").textContent = data.station;
    const anyRunning = data.sheets.some(s => s.running);
    status.textContent = anyRunning ? "connected" : "connected - station stopped";
    status.className = "";
    for (const sheet of data.sheets) update(sheet);
    for (const [port, p] of panels)
      if (!data.sheets.some(s => s.port === port)) { p.root.remove(); panels.delete(port); }
  } catch (e) {
    status.textContent = "connection lost - retrying";
    status.className = "lost";
  }
  setTimeout(poll, 250);
}
poll();
</script>
</body>
</html>
)HTML";
    // The page is built once, on the first call, and every call returns the same string; a
    // 960-pixel canvas gets 2.4-pixel lines and a 16-pixel label font.
    return page;
}
