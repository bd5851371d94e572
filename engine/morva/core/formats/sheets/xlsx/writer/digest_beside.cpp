/*
 * Hashes segments on asynchronous tasks and sums their totals. add() first waits for the oldest
 * task when the limit is reached, and total() lands the remaining ones.
 */
#include "morva/core/formats/sheets/xlsx/writer/digest_beside.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "morva/base/secure.hpp"

namespace morva::core::formats::sheets::xlsx {

DigestBeside::DigestBeside(const SheetZones* zones, std::size_t helpers)
    : zones_(zones), helpers_(std::max<std::size_t>(helpers, 1)) {}

DigestBeside::~DigestBeside() {
  for (std::future<CellDigest::Total>& done : flying_) {
    if (done.valid()) done.wait();
  }
}

void DigestBeside::add(std::string_view segment, const Cursor& start) {
  if (flying_.size() >= helpers_) land_oldest();
  flying_.push_back(
      std::async(std::launch::async, [zones = zones_, start, bytes = base::SecretString(segment)] {
        Cursor cursor = start;
        CellDigest digest;
        CellScanner scanner(bytes, cursor, nullptr);
        CellItem item;
        while (scanner.next_into(item)) {
          const CellToken& token = item.token;
          if (token.has_formula()) continue;
          if (zones != nullptr && zones->lookup(token.row, token.col) != nullptr) continue;
          digest.add(token);
        }
        return digest.total();
      }));
}

void DigestBeside::land_oldest() {
  // The future leaves the queue before get(), which may rethrow the task's exception, so a spent
  // future is never left there to be read again.
  std::future<CellDigest::Total> oldest = std::move(flying_.front());
  flying_.pop_front();
  total_ += oldest.get();
}

CellDigest::Total DigestBeside::total() {
  while (!flying_.empty()) land_oldest();
  return total_;
}

}  // namespace morva::core::formats::sheets::xlsx
