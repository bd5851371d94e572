#include "morva/core/formats/sheets/open_file.hpp"

#include <ostream>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"

namespace morva::core::formats::sheets {

SheetsFile::SheetsFile(SheetSource source, std::filesystem::path tmp_dir)
    : OpenFile(source.file_id, "sheets", std::move(tmp_dir), source.path),
      source_(std::move(source)) {}

SheetsFile::~SheetsFile() {
  close();
}

const SheetSource& SheetsFile::src() const {
  if (!source_) raise_error(ErrorCode::INTERNAL, reason::FILE_CLOSED);
  return *source_;
}

const xlsx::OoxmlPackage& SheetsFile::package() {
  return *shared_package();
}

std::shared_ptr<const xlsx::OoxmlPackage> SheetsFile::shared_package() {
  if (!package_) {
    std::shared_ptr<const io::RandomSource> input = src().open();
    package_ = std::make_shared<xlsx::OoxmlPackage>(input);
    input_ = std::move(input);
  }
  return package_;
}

const xlsx::WorkbookStructure& SheetsFile::structure() {
  if (!structure_) {
    const SheetKind kind = src().kind;
    if (kind != SheetKind::XLSX && kind != SheetKind::XLSM)
      raise_error(ErrorCode::INTERNAL, reason::NO_WORKBOOK_STRUCTURE);
    // Read on its own: a restore writes a workbook out without measuring
    // its sheets, which takes a read of every worksheet.
    structure_ = xlsx::load_structure(package());
  }
  return *structure_;
}

const xlsx::SharedStrings& SheetsFile::shared_strings() {
  if (!shared_strings_) {
    const xlsx::OoxmlPackage& pkg = package();
    shared_strings_ = xlsx::load_shared_strings(pkg, structure().shared_strings_part);
  }
  return *shared_strings_;
}

const xlsx::Styles& SheetsFile::styles() {
  if (!styles_) {
    const xlsx::OoxmlPackage& pkg = package();
    styles_ = xlsx::load_styles(pkg, structure().styles_part);
  }
  return *styles_;
}

const xls::LegacyWorkbook& SheetsFile::legacy_workbook() {
  if (!legacy_) {
    std::shared_ptr<const io::RandomSource> input = src().open();
    base::SecretBytes bytes(input->size());
    std::size_t got = input->read_at(0, reinterpret_cast<char*>(bytes.data()), bytes.size());
    bytes.resize(got);
    legacy_ = std::make_unique<xls::LegacyWorkbook>(xls::LegacyWorkbook::open(bytes));
  }
  return *legacy_;
}

const SheetsInventory& SheetsFile::inventory() {
  if (inventory_) return *inventory_;
  const SheetSource& source = src();
  switch (source.kind) {
    case SheetKind::XLSX:
    case SheetKind::XLSM: {
      auto [inventory, structure] =
          inventory_xlsx(source, package(), &resume_points, &measured_extents);
      // The same as one read before, which callers may still hold.
      if (!structure_) structure_ = std::move(structure);
      inventory_ = std::move(inventory);
      break;
    }
    case SheetKind::XLS:
      try {
        inventory_ = inventory_xls(source, legacy_workbook());
      } catch (const MorvaError& e) {
        // The legacy reader's own damage reports become one code; an error
        // of the opened input passes as it is.
        if (e.code() == ErrorCode::FILE_NOT_FOUND || e.code() == ErrorCode::FILE_LOCKED) throw;
        raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
      }
      break;
    case SheetKind::CSV:
      inventory_ = inventory_csv(source);
      break;
    default:
      raise_error(ErrorCode::UNSUPPORTED_FORMAT);
  }
  return *inventory_;
}

std::shared_ptr<const PageIndex> SheetsFile::page_index(std::string_view part) const {
  const std::lock_guard lock(pages_mutex_);
  const auto it = pages_.find(part);
  return it == pages_.end() ? nullptr : it->second;
}

bool SheetsFile::store_page_index(const std::string& part, std::shared_ptr<const PageIndex> index) {
  const std::lock_guard lock(pages_mutex_);
  if (closing.load()) return false;
  pages_[part] = std::move(index);
  return true;
}

std::vector<std::pair<std::string, std::shared_ptr<const PageIndex>>> SheetsFile::page_indexes()
    const {
  const std::lock_guard lock(pages_mutex_);
  return {pages_.begin(), pages_.end()};
}

std::size_t SheetsFile::page_count() const {
  const std::lock_guard lock(pages_mutex_);
  return pages_.size();
}

void SheetsFile::close() {
  // The legacy sheets point into the legacy workbook: they go first.
  legacy_sheets.clear();
  pivot_views.clear();
  csv_marks.wipe();
  resume_points.clear();
  if (package_) package_->close();
  if (shared_strings_) shared_strings_->wipe();
  legacy_.reset();
  // Set only once the readers are closed, so a thread beside the owner
  // either sees the flag or fails its next read.
  closing.store(true);
  {
    const std::lock_guard lock(pages_mutex_);
    // Each index is wiped by its deleter once no search still reads it.
    pages_.clear();
  }
  analysis.reset();
  if (source_) source_->wipe();
  // The indexes hold every stored cell's bytes: cleansed before they go.
  for (auto& [part, index] : indexes) {
    for (xlsx::Distinct& cell : index.cells) {
      base::cleanse_capacity(cell.attrs);
      if (cell.body) base::cleanse_capacity(*cell.body);
    }
    index.wipe();
  }
  indexes.clear();
  prescans.clear();
  candidates.clear();
  candidates_made = 0;
  cell_values.clear();
  cell_norms.clear();
  package_.reset();
  input_.reset();
  collected.clear();
  cell_texts.clear();
  shared_strings_.reset();
  legacy_.reset();
  source_.reset();
}

std::string to_string(const SheetsFile& file) {
  std::string kind = "closed";
  try {
    kind = std::string(to_string(file.src().kind));
  } catch (const MorvaError&) {
    // A closed file prints as such.
  }
  return "SheetsFile(file_id=" + (is_safe_token(file.file_id) ? file.file_id : "<redacted>") +
         ", family=" + file.family + ", kind=" + kind +
         ", parallel=" + (file.parallel ? "True" : "False") +
         ", use_index=" + (file.use_index ? "True" : "False") + ")";
}

std::ostream& operator<<(std::ostream& os, const SheetsFile& file) {
  return os << to_string(file);
}

}  // namespace morva::core::formats::sheets
