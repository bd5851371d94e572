/*
 * Builds a status page for the browser: a constant HTML text in which the version is filled in
 * here, with a script that then asks the engine itself. The script sets the texts, takes the token
 * from the fragment or, after a reload, from the session storage, and clears the fragment before
 * it sends anything. Only an answer from 200 to 299 with readable JSON shows the engine as running
 * and replaces the version by the one reported; without a token no request is made.
 */
#include "morva/api/http/placeholder.hpp"

#include "morva/core/report/html.hpp"

namespace morva::api {

namespace {

// The script sets every text again in the chosen language; the English texts
// stand in the markup for a browser that runs no script.
constexpr std::string_view PAGE = R"PAGE(<!doctype html>
<html lang="en" data-theme="light">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<meta name="referrer" content="no-referrer">
<meta http-equiv="Content-Security-Policy" content="default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src 'none'">
<title>Pavilune · engine</title>
<style>
:root{--bg:#F3F4F4;--surface:#FFFFFF;--ink:#282828;--ink-2:#55585A;--muted:#888B8D;--line:#E1E3E4;--line-strong:#C3C5C6;--accent:#FF5A1F;--good:#2E7D4F;--bad:#B3261E;--radius:3px}
@media (prefers-color-scheme: dark){:root{--bg:#1A1B1C;--surface:#232425;--ink:#F3F4F4;--ink-2:#C3C5C6;--muted:#8E9193;--line:#343638;--line-strong:#4A4D50;--accent:#FF7A47;--good:#6CC495;--bad:#F2867C}}
*{box-sizing:border-box}
body{margin:0;font:13px/1.45 "Segoe UI Variable Text","Segoe UI",system-ui,-apple-system,"Helvetica Neue",Arial,sans-serif;background:var(--bg);color:var(--ink)}
.bar{background:var(--surface);border-bottom:1px solid var(--line)}
.bar-row{height:50px;max-width:960px;margin:0 auto;padding:0 24px;display:flex;align-items:center;gap:9px;font-size:15px;font-weight:650}
.bar-row #sub{font-weight:400;color:var(--muted)}
.mark{width:10px;height:10px;background:var(--accent)}
main{max-width:960px;margin:0 auto;padding:28px 24px;display:grid;gap:14px}
h1{font-size:22px;margin:0}
p{color:var(--ink-2);max-width:72ch;margin:0}
.tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(200px,1fr));gap:12px}
.tile{background:var(--surface);border:1px solid var(--line);border-radius:var(--radius);padding:14px 16px}
.label{font-size:11px;text-transform:uppercase;letter-spacing:.07em;color:var(--muted);font-weight:600}
.num{font-size:26px;font-weight:650;margin-top:6px;font-variant-numeric:tabular-nums}
.num.good{color:var(--good)}
.num.bad{color:var(--bad)}
code{font:12px ui-monospace,"SF Mono",Menlo,Consolas,monospace;background:var(--surface);border:1px solid var(--line);border-radius:var(--radius);padding:1px 5px}
</style>
</head>
<body>
<header class="bar"><div class="bar-row"><span class="mark"></span>Pavilune <span id="sub">engine</span></div></header>
<main>
<h1 id="title">Engine running</h1>
<p id="intro">The local engine is up. The interface arrives in Phase 3; meanwhile use the command line: <code>morva anonymize FILE --zones zones.json</code>.</p>
<section class="tiles">
<div class="tile"><div class="label" id="l-status">Status</div><div class="num" id="status">…</div></div>
<div class="tile"><div class="label" id="l-version">Version</div><div class="num" id="version">__VERSION__</div></div>
</section>
<p id="local">Everything runs on this computer: no file content leaves it.</p>
</main>
<script>
(function () {
  var T = {
    en: {title: "Engine running", intro: "The local engine is up. The interface arrives in Phase 3; meanwhile use the command line: ", status: "Status", version: "Version", ok: "Running", missing: "Missing token", down: "Unreachable", local: "Everything runs on this computer: no file content leaves it."},
    it: {title: "Motore attivo", intro: "Il motore locale \u00e8 in funzione. L'interfaccia arriva nella fase 3; nel frattempo si usa la riga di comando: ", status: "Stato", version: "Versione", ok: "Attivo", missing: "Token mancante", down: "Non raggiungibile", local: "Tutto avviene su questo computer: nessun contenuto dei file esce da qui."}
  };
  var lang = (navigator.language || "").toLowerCase().indexOf("it") === 0 ? "it" : "en";
  var t = T[lang];
  var $ = function (id) { return document.getElementById(id); };
  document.documentElement.lang = lang;
  $("title").textContent = t.title;
  $("l-status").textContent = t.status;
  $("l-version").textContent = t.version;
  $("local").textContent = t.local;
  var intro = $("intro");
  intro.textContent = t.intro;
  var code = document.createElement("code");
  code.textContent = "morva anonymize FILE --zones zones.json";
  intro.appendChild(code);
  var status = $("status");
  var show = function (text, good) {
    status.textContent = text;
    status.className = "num " + (good ? "good" : "bad");
  };
  var token = null;
  var found = /token=([A-Za-z0-9_-]+)/.exec(location.hash || "");
  try {
    if (found) {
      token = found[1];
      sessionStorage.setItem("morva-token", token);
    } else {
      token = sessionStorage.getItem("morva-token");
    }
  } catch (e) {
    if (found) token = found[1];
  }
  if (location.hash) history.replaceState(null, "", location.pathname);
  if (!token) {
    show(t.missing, false);
    return;
  }
  fetch("/api/health", {headers: {"Authorization": "Bearer " + token}})
    .then(function (r) {
      if (r.status < 200 || r.status > 299) throw new Error("status");
      return r.json();
    })
    .then(function (body) {
      show(t.ok, true);
      $("version").textContent = String(body.version);
    })
    .catch(function () { show(t.down, false); });
})();
</script>
</body>
</html>
)PAGE";

// Must match the text in PAGE letter for letter, where it stands once, in the version tile. If the
// two differ nothing fails here: the loop below finds no mark, and the page goes out with the raw
// text in it.
constexpr std::string_view MARK = "__VERSION__";

}  // namespace

// Copies PAGE piece by piece with the escaped version in place of each mark. The policy in the
// page's meta element repeats PLACEHOLDER_CSP by hand, so change both together: a browser applies
// the header and the element at once, and a load must pass both.
std::string placeholder_page(std::string_view version) {
  // The version lands inside markup, so a character such as < has to become an entity first.
  const std::string escaped = core::report::html_escape(version);
  std::string page;
  // Enough for the one mark PAGE holds, with the mark's own 11 characters to spare, so the appends
  // below need no further allocation.
  page.reserve(PAGE.size() + escaped.size());
  std::size_t from = 0;
  // Searches PAGE, not the page being built, so a version that itself contains the mark is not
  // replaced again. In a text "a__VERSION__b", at is 1, "a" and the version are appended, and from
  // moves to 12, where "b" starts.
  for (std::size_t at; (at = PAGE.find(MARK, from)) != std::string_view::npos;
       from = at + MARK.size()) {
    page.append(PAGE.substr(from, at - from));
    page.append(escaped);
  }
  // The text after the last mark; had none been found, from would still be 0 and this the whole of
  // PAGE.
  page.append(PAGE.substr(from));
  return page;
}

}  // namespace morva::api
