#include "morva/core/formats/sheets/xlsx/writer/handler.hpp"

#include <utility>

#include "morva/core/formats/sheets/xlsx/writer/cell_rewrite.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

void cleanse(Raw& raw) {
  if (auto* text = std::get_if<std::string>(&raw)) base::cleanse_capacity(*text);
}

}  // namespace

Decision* Memo::find(const CacheKeyRef& key) {
  auto it = decisions_.find(key);
  return it == decisions_.end() ? nullptr : &it->second;
}

Decision& Memo::put(const CacheKeyRef& key, Decision decision) {
  return decisions_.insert_or_assign(keep_key(key), std::move(decision)).first->second;
}

void Memo::wipe() {
  // Key bodies live in secure memory; a fake's text does not, so it is
  // cleansed before its node goes.
  while (!decisions_.empty()) cleanse(decisions_.extract(decisions_.begin()).mapped().fake);
}

OnCell sheet_handler(SheetContext& context, SheetsFile& sf, ReplacementSource& replacements,
                     SharedStringBook& book, Memo& memo, CellDigest& digest,
                     const SheetRenames* renames) {
  const bool date1904 = sf.inventory().date1904;
  const SheetZones* zones = context.zones ? &*context.zones : nullptr;
  if (renames && renames->empty()) renames = nullptr;
  return [&context, &sf, &replacements, &book, &memo, &digest, zones, date1904,
          renames](CellToken& token) -> std::optional<std::string> {
    if (token.has_formula()) {
      if (renames && token.body && renames->touches(*token.body)) {
        std::string body = renames->rewrite_xml(*token.body);
        if (body != *token.body) return token.with_formula_body(std::move(body));
      }
      return token.without_cached_value();
    }
    const std::string* tid = zones ? zones->lookup(token.row, token.col) : nullptr;
    if (!tid) {
      book.keep_ref(token);
      digest.add(token);
      return std::nullopt;
    }
    const CacheKeyRef key = cache_key(*tid, token);
    Decision* decision = memo.find(key);
    if (!decision) {
      Value value = cell_value(token, sf);
      if (value.is_empty()) {
        memo.put(key, {Decision::Kind::EMPTY, {}, -1});
        book.keep_ref(token);
        return std::nullopt;
      }
      std::optional<Value> fake =
          replacements.replacement_for(located(context, *tid, token, value));
      decision = fake ? &memo.put(key, {Decision::Kind::FAKE, fake->raw(), -1})
                      : &memo.put(key, {Decision::Kind::KEEP, {}, -1});
    } else if (decision->kind == Decision::Kind::EMPTY) {
      book.keep_ref(token);
      return std::nullopt;
    } else {
      replacements.repeat(*tid, decision->kind == Decision::Kind::FAKE);
    }
    if (decision->kind == Decision::Kind::KEEP) {
      book.keep_ref(token);
      return std::nullopt;
    }
    return rewrite_cell(token, decision->fake, book, date1904, &decision->shared_index);
  };
}

}  // namespace morva::core::formats::sheets::xlsx
