// The demo page: logs in through the session routes and runs SQL as a `sql_execute` call in the Thrift JSON
// protocol on POST "/". The page only ever holds the placeholder session identifier: the server keeps the real
// one inside the auth cookie, which this script cannot read, and puts it into the call on the way through.
"use strict";

const SUBSTITUTE_SESSION_ID = "QHQZKJG_DQTM_NAFTHKY_DN";  // the server's default `substitute-session-id`
const THRIFT_JSON = "application/vnd.apache.thrift.json";
const CALL = 1, REPLY = 2, EXCEPTION = 3;
// Column types (TDatumType) whose cells travel as whole numbers or as real numbers; the others as text.
const INTEGER_TYPES = new Set([0, 1, 2, 7, 8, 9, 10, 11, 12, 17]);
const REAL_TYPES = new Set([3, 4, 5]);

const $ = (id) => document.getElementById(id);
let sequence = 0;

function show(message) {
  $("message").textContent = message;
}

function showLoggedIn(who) {
  $("who").textContent = who ? `Logged in as ${who.username} on ${who.dbName}.` : "Not logged in.";
  $("login-panel").hidden = Boolean(who);
  $("query-panel").hidden = !who;
  if (!who) $("result").replaceChildren();
}

async function refreshWho() {
  const answer = await fetch("/session/validate", { credentials: "same-origin" });
  showLoggedIn(answer.ok ? await answer.json() : null);
}

async function logIn(event) {
  event.preventDefault();
  const form = new FormData(event.target);
  const answer = await fetch("/session/create", {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(Object.fromEntries(form.entries())),
  });
  show(answer.ok ? "" : `Login failed: ${await answer.text()}`);
  if (answer.ok) event.target.reset();
  await refreshWho();
}

async function logOut() {
  await fetch("/session/destroy", { method: "DELETE", credentials: "same-origin" });
  show("");
  await refreshWho();
}

// ---- the Thrift JSON protocol, as far as sql_execute needs it ---------------------------------------------

function sqlExecuteCall(query) {
  sequence += 1;
  const args = {
    1: { str: SUBSTITUTE_SESSION_ID },
    2: { str: query },
    3: { tf: 0 },  // rows, not columns
    4: { str: crypto.randomUUID ? crypto.randomUUID() : String(Date.now()) },
    5: { i32: -1 },
    6: { i32: -1 },
  };
  return JSON.stringify([1, "sql_execute", CALL, sequence, args]);
}

const list = (field) => (field && field.lst ? field.lst.slice(2) : []);

// The column names and types, and the rows as arrays of cells, of a TQueryResult in the JSON protocol.
function readResult(result) {
  const rowSet = result["1"] ? result["1"].rec : {};
  const columns = list(rowSet["1"]).map((column) => ({
    name: column["1"].str,
    type: column["2"] ? column["2"].rec["1"].i32 : 6,
  }));
  const rows = list(rowSet["2"]).map((row) =>
    list(row["1"]).map((datum, i) => {
      if (datum["2"] && datum["2"].tf) return null;
      const value = datum["1"] ? datum["1"].rec : {};
      const type = columns[i] ? columns[i].type : 6;
      if (INTEGER_TYPES.has(type)) return value["1"] ? value["1"].i64 : 0;
      if (REAL_TYPES.has(type)) return value["2"] ? value["2"].dbl : 0;
      return value["3"] ? value["3"].str : "";
    }));
  return { columns, rows };
}

function renderTable({ columns, rows }) {
  const table = document.createElement("table");
  const head = table.createTHead().insertRow();
  for (const column of columns) head.appendChild(document.createElement("th")).textContent = column.name;
  const body = table.createTBody();
  for (const row of rows) {
    const line = body.insertRow();
    for (const cell of row) line.insertCell().textContent = cell === null ? "NULL" : String(cell);
  }
  $("result").replaceChildren(table);
}

async function runQuery(event) {
  event.preventDefault();
  const query = new FormData(event.target).get("query");
  const answer = await fetch("/", {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": THRIFT_JSON },
    body: sqlExecuteCall(query),
  });
  if (!answer.ok) {
    show(`The server answered ${answer.status}.`);
    return;
  }
  const [, , type, , fields] = await answer.json();
  if (type === EXCEPTION) {
    show(`The database service refused the call: ${fields["1"] ? fields["1"].str : "unknown error"}`);
  } else if (type === REPLY && fields["1"]) {
    show(fields["1"].rec["1"].str);  // the database's own message
    $("result").replaceChildren();
  } else if (type === REPLY && fields["0"]) {
    show("");
    renderTable(readResult(fields["0"].rec));
  } else {
    show("The reply carried no result.");
  }
}

document.addEventListener("DOMContentLoaded", () => {
  const servers = Array.isArray(window.APP_CONFIG) ? window.APP_CONFIG : [];
  const first = servers[0] || {};
  const form = $("login-form");
  form.elements.username.value = first.username || "";
  form.elements.dbName.value = first.database || "";
  if (first.password) form.elements.password.value = first.password;
  form.addEventListener("submit", logIn);
  $("query-form").addEventListener("submit", runQuery);
  $("logout").addEventListener("click", logOut);
  refreshWho();
});
