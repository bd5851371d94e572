#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <utility>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/writer/index_values.hpp"
#include "morva/core/formats/sheets/xlsx/writer/parallel_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/sampling.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// A sheet collected by a pool: its candidates in file order, and the next.
struct Candidates {
  PartCandidates part;
  std::size_t next = 0;
  // Whether a later sheet of the read may meet the same keys.
  bool later = true;
};

bool zones_after(const std::vector<SheetContext>& contexts, std::size_t sheet) {
  return std::any_of(contexts.begin() + static_cast<std::ptrdiff_t>(sheet) + 1, contexts.end(),
                     [](const SheetContext& c) { return c.zones && !c.zones->empty(); });
}

// The worksheet being read: its member, and the tokens read from it (closed
// first, since they read the member); or, for a sheet a pool collected, only
// its candidates.
struct OpenSheet {
  std::unique_ptr<container::MemberSource> member;
  base::Pull<CellToken> cells;
  std::optional<Candidates> pooled{};
};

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
              open.emplace(OpenSheet{
                  nullptr,
                  {},
                  Candidates{collect_parallel(sf, ctx), 0, zones_after(contexts, sheet)}});
            }
            while (open && open->pooled && open->pooled->next < open->pooled->part.list.size()) {
              Candidates& pooled = *open->pooled;
              const PartCandidate& candidate = pooled.part.list[pooled.next++];
              const std::string& tid = candidate.key().target_id;
              if (!sampling.take_candidate(candidate.key(), candidate.first(), pooled.later))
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
            }
            while (auto token = open->cells.next()) {
              const std::string* tid = ctx.zones->lookup(token->row, token->col);
              if (!tid || token->has_formula()) continue;
              if (!sampling.take(cache_key(*tid, *token))) continue;
              Value value = cell_value(*token, sf);
              if (value.is_empty()) continue;
              return located(ctx, *tid, *token, std::move(value));
            }
            open.reset();
          }
          ++sheet;
        }
        return std::nullopt;
      });
}

}  // namespace morva::core::formats::sheets::xlsx
