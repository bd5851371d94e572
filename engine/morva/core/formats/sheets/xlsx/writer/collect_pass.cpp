#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/writer/cell_text_notes.hpp"
#include "morva/core/formats/sheets/xlsx/writer/index_values.hpp"
#include "morva/core/formats/sheets/xlsx/writer/parallel_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/sampling.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// A sheet collected by a pool: its candidates in file order, as they come.
struct Candidates {
  std::unique_ptr<ParallelCollect> part;
  // Whether a later sheet of the read may meet the same keys.
  bool later = true;
};

bool zones_after(const std::vector<SheetContext>& contexts, std::size_t sheet) {
  return std::any_of(contexts.begin() + static_cast<std::ptrdiff_t>(sheet) + 1, contexts.end(),
                     [](const SheetContext& c) { return c.zones && !c.zones->empty(); });
}

// The worksheet being read: its member, and the tokens read from it (closed
// first, since they read the member); or, for a sheet a pool collected, only
// its candidates. With `notes`, the texts of its cells are noted on the way.
struct OpenSheet {
  std::unique_ptr<container::MemberSource> member;
  base::Pull<CellToken> cells;
  std::optional<Candidates> pooled{};
  std::optional<CellTextNotes> notes{};
  std::int64_t cells_met = 0;
};

// The notes of a part read here whole, for the read of every text that
// follows the collect pass of a job. Only a job's own open file keeps them:
// the session's stays as small as it is.
std::optional<CellTextNotes> notes_for(SheetsFile& sf, const SheetContext& ctx) {
  if (!sf.parallel || sf.cell_texts.contains(ctx.part)) return std::nullopt;
  const std::optional<TextNotes> bounds = text_notes(sf, ctx.sheet_id);
  if (!bounds) return std::nullopt;
  return CellTextNotes(*bounds);
}

// Keeps the record of a sheet whose every cell was noted.
void keep_notes(SheetsFile& sf, const SheetContext& ctx, CellTextNotes& notes) {
  std::vector<std::optional<CellTexts>> parts;
  parts.emplace_back(notes.take());
  if (auto whole = whole_cell_texts(std::move(parts))) sf.cell_texts[ctx.part] = std::move(whole);
}

}  // namespace

base::Pull<LocatedValue> iter_xlsx_values(SheetsFile& sf, std::vector<SheetContext>& contexts,
                                          bool streamed) {
  // From the column indexes: one call over every context, so that the sample
  // of a target spanning sheets is counted across them as below, and a check
  // previews the values the export will take.
  if (sf.use_index && !streamed) return index_values(sf, contexts, true);
  // The sampling state and the open sheet live in the generator, so they go
  // (the keys cleansed, the member closed) whenever the sequence ends.
  return base::Pull<LocatedValue>(
      [&sf, &contexts, streamed, sampling = Sampling(), sheet = std::size_t{0},
       open = std::optional<OpenSheet>()]() mutable -> std::optional<LocatedValue> {
        while (sheet < contexts.size()) {
          SheetContext& ctx = contexts[sheet];
          if (ctx.zones && !ctx.zones->empty()) {
            if (!open && !streamed && parallel_ok(sf, &*ctx.zones, ctx.part)) {
              // Parallel branch: a pool's candidates, in file order, under
              // the same rule; their keys are not computed again.
              open.emplace(OpenSheet{nullptr,
                                     {},
                                     Candidates{std::make_unique<ParallelCollect>(sf, ctx),
                                                zones_after(contexts, sheet)}});
            }
            while (const PartCandidate* next =
                       open && open->pooled ? open->pooled->part->next() : nullptr) {
              const PartCandidate& candidate = *next;
              const std::string& tid = candidate.key().target_id;
              if (!sampling.take_candidate(candidate.key(), candidate.first(), open->pooled->later))
                continue;
              CellToken token = candidate.entry().token();
              Value value = cell_value(token, sf);
              if (value.is_empty()) continue;
              return located(ctx, tid, token, std::move(value));
            }
            if (!open) {
              auto member = std::make_unique<container::MemberSource>(sf.package().open(ctx.part));
              base::Pull<CellToken> cells = iter_cell_tokens(*member, sf.cancel);
              open.emplace(OpenSheet{std::move(member), std::move(cells)});
              open->notes = notes_for(sf, ctx);
            }
            while (auto token = open->cells.next()) {
              if (open->notes && open->notes->note(*token))
                open->notes->add_other(Entry::of(0, open->cells_met, *token));
              ++open->cells_met;
              const std::string* tid = ctx.zones->lookup(token->row, token->col);
              if (!tid || token->has_formula()) continue;
              if (!sampling.take(cache_key(*tid, *token))) continue;
              Value value = cell_value(*token, sf);
              if (value.is_empty()) continue;
              return located(ctx, *tid, *token, std::move(value));
            }
            if (open->notes) keep_notes(sf, ctx, *open->notes);
            open.reset();
          }
          ++sheet;
        }
        return std::nullopt;
      });
}

}  // namespace morva::core::formats::sheets::xlsx
