#include "morva/core/report/html.hpp"

#include <array>
#include <cstdio>

#include "morva/core/replace/options.hpp"
#include "morva/core/report/texts.hpp"
#include "morva/core/values.hpp"

namespace morva::core::report {
namespace {

// One accent, neutral tokens, tabular figures, 1px borders, 3px corners, no
// shadows; the dark tokens override the light ones on [data-theme="dark"].
constexpr std::string_view kCss =
    R"css(:root{--font:"Segoe UI Variable Text","Segoe UI",-apple-system,BlinkMacSystemFont,"Helvetica Neue",Arial,sans-serif;--mono:ui-monospace,"SF Mono",Menlo,Consolas,monospace;--bg:#F3F4F4;--surface:#FFFFFF;--ink:#282828;--ink-2:#55585A;--muted:#888B8D;--line:#E1E3E4;--line-strong:#C3C5C6;--accent:#FF5A1F;--accent-soft:rgba(255,90,31,.14);--bad:#B3261E;--warn:#9A6700;--good:#2E7D4F;--focus:#0050AA;--radius:3px}
:root[data-theme="dark"]{--bg:#1A1B1C;--surface:#232425;--ink:#F3F4F4;--ink-2:#C3C5C6;--muted:#8E9193;--line:#343638;--line-strong:#4A4D50;--accent:#FF7A47;--accent-soft:rgba(255,122,71,.18);--bad:#F2867C;--warn:#E3B24D;--good:#6CC495;--focus:#A0D2FA}
*{box-sizing:border-box}
html,body{margin:0}
body{background:var(--bg);color:var(--ink);font:13px/1.45 var(--font);-webkit-font-smoothing:antialiased;-moz-osx-font-smoothing:grayscale}
:focus-visible{outline:2px solid var(--focus);outline-offset:1px}
.num{font-variant-numeric:tabular-nums}
.label{font-size:11px;text-transform:uppercase;letter-spacing:.07em;color:var(--muted);font-weight:600}
.bar{position:sticky;top:0;background:var(--surface);border-bottom:1px solid var(--line);z-index:5}
.bar-row{max-width:1480px;margin:0 auto;padding:0 24px;height:50px;display:flex;align-items:center;gap:16px}
.brand{display:flex;align-items:center;gap:9px;font-size:15px;font-weight:650;white-space:nowrap}
.brand-mark{width:10px;height:10px;background:var(--accent)}
.brand span{font-weight:400;color:var(--muted)}
.theme{margin-left:auto;width:30px;height:30px;padding:0;display:inline-flex;align-items:center;justify-content:center;border:1px solid var(--line-strong);background:var(--surface);color:var(--ink-2);border-radius:var(--radius);font:inherit;font-size:12px;cursor:pointer}
main{max-width:1480px;margin:0 auto;padding:22px 24px 40px;display:grid;gap:18px}
main>*{min-width:0}
h1{font-size:22px;font-weight:650;margin:0;overflow-wrap:anywhere}
h2{font-size:16px;font-weight:650;margin:0 0 10px}
.intro{color:var(--ink-2);max-width:80ch;margin:6px 0 0}
.meta{color:var(--muted);font-size:12px;margin-top:4px}
.tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(200px,1fr));gap:12px}
.tile{background:var(--surface);border:1px solid var(--line);border-radius:var(--radius);padding:14px 16px}
.tile-num{font-size:40px;font-weight:650;line-height:1.1;margin-top:6px;font-variant-numeric:tabular-nums}
.tile.small .tile-num{font-size:26px}
.tile .sub{color:var(--ink-2);font-size:12px;margin-top:4px}
.ok{color:var(--good)}
.fail{color:var(--bad)}
.panel{background:var(--surface);border:1px solid var(--line);border-radius:var(--radius);padding:16px}
.panel p{margin:0 0 10px;color:var(--ink-2);max-width:100ch}
.scroll{overflow-x:auto}
table{border-collapse:collapse;width:100%;min-width:640px}
th{font-size:10.5px;text-transform:uppercase;letter-spacing:.06em;color:var(--muted);font-weight:600;text-align:left;padding:7px 10px;border-bottom:1px solid var(--line-strong);white-space:nowrap}
td{padding:7px 10px;border-bottom:1px solid var(--line);vertical-align:top}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
td.code{font-family:var(--mono);font-size:12px}
tfoot td{font-weight:650;border-top:1px solid var(--line-strong);border-bottom:none}
.tag{display:inline-block;padding:1px 7px;border-radius:var(--radius);font-size:11.5px;border:1px solid var(--line-strong);color:var(--ink-2);white-space:nowrap}
.tag.cleaned,.tag.always{background:var(--accent-soft);border-color:transparent;color:var(--ink)}
.tag.flagged{border-color:var(--warn);color:var(--warn)}
ul{margin:0;padding-left:18px;color:var(--ink-2)}
li{margin:3px 0}
footer{color:var(--muted);font-size:11.5px;text-align:center;padding-top:8px}
@media print{:root,:root[data-theme="dark"]{--bg:#fff}.bar{position:static}.theme{display:none}.tile,.panel{break-inside:avoid}}
@media (prefers-reduced-motion:reduce){*{transition:none!important}}
)css";

// Applies the stored theme, flips and stores it on click, and prints light.
// Storage may be refused (private windows, file pages): the page stays light.
constexpr std::string_view kJs = R"js((function(){
var key="pavilune-report-theme",root=document.documentElement,button=document.getElementById("theme");
try{var stored=window.localStorage.getItem(key);if(stored){root.setAttribute("data-theme",stored);}}catch(e){}
button.addEventListener("click",function(){
var next=root.getAttribute("data-theme")==="dark"?"light":"dark";
root.setAttribute("data-theme",next);
try{window.localStorage.setItem(key,next);}catch(e){}
});
window.addEventListener("beforeprint",function(){
root.dataset.prev=root.getAttribute("data-theme")||"";
root.setAttribute("data-theme","light");
});
window.addEventListener("afterprint",function(){
root.setAttribute("data-theme",root.dataset.prev||"light");
});
})();
)js";

constexpr std::string_view kDash = "\u2014";
constexpr std::array<std::string_view, 4> kActions = {"always", "cleaned", "kept", "flagged"};

std::string created_text(const ZonedTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.local.date.year, t.local.date.month,
                t.local.date.day, t.local.time.hour, t.local.time.minute);
  return buf;
}

// Builds the page; `tr` escapes nothing, every catalog text goes through t().
class Page {
 public:
  Page(const Report& report, std::string_view lang) : r_(report), tr_(lang), lang_(tr_.lang()) {}

  std::string render() {
    out_ += "<!doctype html>\n<html lang=\"";
    out_ += lang_;
    out_ += "\" data-theme=\"light\">\n<head>\n<meta charset=\"utf-8\">\n";
    out_ += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
    out_ += "<meta name=\"referrer\" content=\"no-referrer\">\n";
    out_ +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
        "'unsafe-inline'; script-src 'unsafe-inline'\">\n";
    out_ += "<title>" + html_escape(tr_("title") + " \u00B7 Pavilune") + "</title>\n";
    out_ += "<style>\n";
    out_ += kCss;
    out_ += "</style>\n</head>\n<body>\n";
    bar();
    out_ += "<main>\n";
    heading();
    tiles();
    files();
    zones();
    residuals();
    validation();
    notices();
    legal();
    out_ += "<footer>" + t("footer", {{"version", r_.app_version()}}) + "</footer>\n";
    out_ += "</main>\n<script>\n";
    out_ += kJs;
    out_ += "</script>\n</body>\n</html>\n";
    return std::move(out_);
  }

 private:
  std::string t(std::string_view key, const Placeholders& values = {}) const {
    return html_escape(tr_(key, values));
  }
  std::string coded(std::string_view prefix, std::string_view code) const {
    std::string key(prefix);
    key += code;
    return t(key);
  }
  std::string n(std::int64_t value) const { return int_text(value, lang_); }

  void bar() {
    out_ += "<header class=\"bar\"><div class=\"bar-row\">";
    out_ += "<div class=\"brand\"><div class=\"brand-mark\"></div>Pavilune <span>" + t("title") +
            "</span></div>";
    out_ +=
        "<button class=\"theme\" id=\"theme\" type=\"button\" aria-label=\"Light / dark\">"
        "<svg width=\"15\" height=\"15\" viewBox=\"0 0 16 16\" aria-hidden=\"true\">"
        "<circle cx=\"8\" cy=\"8\" r=\"6.5\" fill=\"none\" stroke=\"currentColor\" "
        "stroke-width=\"1.5\"></circle>"
        "<path d=\"M8 1.5a6.5 6.5 0 0 1 0 13z\" fill=\"currentColor\"></path></svg></button>";
    out_ += "</div></header>\n";
  }

  void heading() {
    out_ += "<section>\n<h1>" + html_escape(r_.output_name()) + "</h1>\n";
    out_ += "<p class=\"intro\">" + t("intro") + "</p>\n";
    out_ += "<p class=\"meta\">" +
            t("generated", {{"date", created_text(r_.created())}, {"version", r_.app_version()}}) +
            "</p>\n</section>\n";
  }

  void tile(std::string_view classes, const std::string& label, std::string_view num_classes,
            const std::string& number, const std::string& sub) {
    out_ += "<div class=\"";
    out_ += classes;
    out_ += "\"><div class=\"label\">" + label + "</div><div class=\"";
    out_ += num_classes;
    out_ += "\">" + number + "</div>";
    if (!sub.empty()) out_ += "<div class=\"sub\">" + sub + "</div>";
    out_ += "</div>\n";
  }

  void tiles() {
    std::int64_t cleaned = 0;
    std::int64_t flagged = 0;
    for (const auto& line : r_.residuals()) {
      if (line.action() == "cleaned" || line.action() == "always") ++cleaned;
      if (line.action() == "kept" || line.action() == "flagged") ++flagged;
    }
    const auto zones = static_cast<std::int64_t>(r_.zones().size());
    out_ += "<section class=\"tiles\">\n";
    tile(
        "tile", t("col_replaced"), "tile-num", n(r_.replaced()),
        t("totals", {{"replaced", n(r_.replaced())}, {"zones", n(zones)}, {"kept", n(r_.kept())}}));
    tile("tile", t("zones_heading"), "tile-num", n(zones), "");
    tile("tile small", t("residuals_heading"), "tile-num", n(cleaned),
         t("action.cleaned") + " \u00B7 " + t("action.flagged") + ": " + n(flagged));
    tile("tile small", t("validation_heading"),
         r_.validation_ok() ? "tile-num ok" : "tile-num fail",
         r_.validation_ok() ? "\u2713" : "\u2715", "");
    out_ += "</section>\n";
  }

  void file_row(const char* label_key, const std::string& name, const std::string& format,
                std::int64_t bytes) {
    out_ += "<tr><td>" + t(label_key) + ": <span class=\"code\">" + html_escape(name) +
            "</span></td><td>" + html_escape(format) + "</td><td class=\"num\">" +
            size_text(bytes, lang_) + "</td></tr>\n";
  }

  void files() {
    out_ += "<section class=\"panel\">\n<h2>" + t("files_heading") + "</h2>\n";
    out_ += "<div class=\"scroll\"><table>\n<thead><tr><th></th><th>" + t("format") +
            "</th><th class=\"num\">" + t("size") + "</th></tr></thead>\n<tbody>\n";
    file_row("input", r_.input_name(), r_.input_format(), r_.input_bytes());
    file_row("output", r_.output_name(), r_.output_format(), r_.output_bytes());
    out_ += "</tbody>\n</table></div>\n";
    out_ += "<p class=\"meta\">" + t("duration") + ": " +
            t("seconds", {{"n", num_text(r_.seconds(), lang_)}}) + "</p>\n</section>\n";
  }

  void zones() {
    out_ += "<section class=\"panel\">\n<h2>" + t("zones_heading") + "</h2>\n";
    out_ += "<div class=\"scroll\"><table>\n<thead><tr><th>" + t("col_zone") + "</th><th>" +
            t("col_name") + "</th><th>" + t("col_where") + "</th><th>" + t("col_strategy") +
            "</th><th>" + t("col_kind") + "</th><th class=\"num\">" + t("col_replaced") +
            "</th><th class=\"num\">" + t("col_kept") + "</th></tr></thead>\n<tbody>\n";
    for (const auto& z : r_.zones()) {
      const bool met = z.replaced() + z.kept() != 0;
      out_ += "<tr><td class=\"code\">" + html_escape(z.id()) + "</td><td>" +
              (z.name().empty() ? std::string(kDash) : html_escape(z.name())) +
              "</td><td class=\"code\">" + html_escape(z.where()) + "</td><td>" +
              coded("strategy.", z.strategy()) + "</td><td>" +
              (met ? coded("kind.", z.kind()) : std::string(kDash)) + "</td><td class=\"num\">" +
              n(z.replaced()) + "</td><td class=\"num\">" + n(z.kept()) + "</td></tr>\n";
    }
    out_ += "</tbody>\n<tfoot><tr><td colspan=\"5\"></td><td class=\"num\">" + n(r_.replaced()) +
            "</td><td class=\"num\">" + n(r_.kept()) + "</td></tr></tfoot>\n</table></div>\n";
    out_ += "</section>\n";
  }

  void residuals() {
    out_ += "<section class=\"panel\">\n<h2>" + t("residuals_heading") + "</h2>\n";
    out_ += "<p>" + t("residuals_intro") + "</p>\n";
    if (r_.residuals().empty()) {
      out_ += "<p>" + t("residuals_none") + "</p>\n</section>\n";
      return;
    }
    out_ += "<div class=\"scroll\"><table>\n<thead><tr><th>" + t("col_item") +
            "</th><th class=\"num\">" + t("col_found") + "</th><th class=\"num\">" +
            t("col_mentions") + "</th><th>" + t("col_action") + "</th></tr></thead>\n<tbody>\n";
    for (const auto& line : r_.residuals()) {
      out_ += "<tr><td>" + coded("residual.", line.code()) + "</td><td class=\"num\">" +
              n(line.count()) + "</td><td class=\"num\">" +
              (line.mentions() == 0 ? std::string(kDash) : n(line.mentions())) +
              "</td><td><span class=\"tag " + html_escape(line.action()) + "\">" +
              coded("action.", line.action()) + "</span></td></tr>\n";
    }
    out_ += "</tbody>\n</table></div>\n</section>\n";
  }

  void validation() {
    const char* cls = r_.validation_ok() ? "ok" : "fail";
    out_ += "<section class=\"panel\">\n<h2>" + t("validation_heading") + "</h2>\n";
    out_ += std::string("<p class=\"") + cls + "\">" +
            t(r_.validation_ok() ? "validation_ok" : "validation_failed") + "</p>\n";
    if (!r_.validation_warnings().empty()) {
      out_ += "<ul>\n";
      for (const auto& warning : r_.validation_warnings()) {
        std::string_view code = warning;
        if (code.starts_with("leak_")) code.remove_prefix(5);
        std::string key = "residual.";
        key += code;
        out_ += "<li>" + t("validation_warning", {{"item", tr_(key)}}) + "</li>\n";
      }
      out_ += "</ul>\n";
    }
    out_ += "</section>\n";
  }

  void notices() {
    if (r_.notices().empty()) return;
    out_ += "<section class=\"panel\">\n<h2>" + t("notices_heading") + "</h2>\n<ul>\n";
    for (const auto& code : r_.notices()) out_ += "<li>" + coded("notice.", code) + "</li>\n";
    out_ += "</ul>\n</section>\n";
  }

  void legal() {
    out_ += "<section class=\"panel\">\n<h2>" + t("legal_heading") + "</h2>\n<ul>\n";
    for (const char* key : {"legal_1", "legal_2", "legal_3", "legal_4"})
      out_ += "<li>" + t(key) + "</li>\n";
    out_ += "</ul>\n</section>\n";
  }

  const Report& r_;
  Translator tr_;
  std::string_view lang_;
  std::string out_;
};

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_html(const Report& report, std::string_view lang) {
  return Page(report, lang).render();
}

std::vector<std::string> page_keys(std::span<const std::string_view> residual_codes) {
  std::vector<std::string> keys = {
      "title",
      "intro",
      "generated",
      "col_replaced",
      "totals",
      "zones_heading",
      "residuals_heading",
      "validation_heading",
      "files_heading",
      "format",
      "size",
      "input",
      "output",
      "duration",
      "seconds",
      "col_zone",
      "col_name",
      "col_where",
      "col_strategy",
      "col_kind",
      "col_kept",
      "residuals_intro",
      "col_item",
      "col_found",
      "col_mentions",
      "col_action",
      "residuals_none",
      "validation_ok",
      "validation_failed",
      "validation_warning",
      "notices_heading",
      "legal_heading",
      "legal_1",
      "legal_2",
      "legal_3",
      "legal_4",
      "footer",
  };
  auto add = [&](std::string_view prefix, std::string_view code) {
    keys.push_back(std::string(prefix) + std::string(code));
  };
  add("strategy.", "auto");
  for (const auto& s : replace::SHORTCUTS) add("strategy.", s.strategy);
  for (auto k = static_cast<int>(ValueKind::EMPTY); k <= static_cast<int>(ValueKind::UNKNOWN_TEXT);
       ++k)
    add("kind.", to_string(static_cast<ValueKind>(k)));
  for (auto code : residual_codes) add("residual.", code);
  for (auto action : kActions) add("action.", action);
  for (const auto& code : NOTICE_CODES) add("notice.", code);
  return keys;
}

}  // namespace morva::core::report
