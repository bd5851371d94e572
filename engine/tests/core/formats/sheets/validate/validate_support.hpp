// What the validation tests share: a small workbook with a zone over a column
// of names, its anonymised copy written by the workbook writer, and the
// arguments the spreadsheet adapter would pass to validate_xlsx.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/validate/validate_xlsx.hpp"
#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::testing {

using xlsx::testing::Members;

// Replaces the first occurrence of `from` in `text`; fails the test when absent.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "missing piece in a test member";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline std::string member(const Members& members, const std::string& name) {
  for (const auto& [n, data] : members) {
    if (n == name) return data;
  }
  ADD_FAILURE() << "no member " << name;
  return {};
}

inline void set_member(Members& members, const std::string& name, const std::string& data) {
  for (auto& [n, d] : members) {
    if (n == name) {
      d = data;
      return;
    }
  }
  members.emplace_back(name, data);
}

// The members of a written package, in its order.
inline Members members_of(const std::filesystem::path& path) {
  Members out;
  auto src = io::FileSource::open(path);
  container::ZipReader reader(src);
  for (const container::ZipInfo& info : reader.entries()) {
    out.emplace_back(info.filename, reader.open(info)->read_all());
  }
  return out;
}

// The sheets to validate, from the writer's contexts.
inline std::vector<XlsxSheet> sheets_of(const std::vector<xlsx::SheetContext>& contexts) {
  std::vector<XlsxSheet> out;
  for (const auto& c : contexts) out.push_back({c.sheet_id, c.part, c.zones});
  return out;
}

// An input workbook, its copy written with the rule source (a text t becomes
// "F" + t), and what validation needs of both.
class Export {
 public:
  Export(const Members& input, const std::map<std::string, SheetZones>& zones,
         const std::vector<std::string>& originals = {}, std::vector<std::string> cleanups = {})
      : in_(dir_.path("in.xlsx")), out_(dir_.path("out.xlsx")) {
    xlsx::testing::write_package(in_, input);
    sf_ = xlsx::testing::open_workbook(in_);
    contexts_ = xlsx::testing::contexts_of(*sf_, zones);
    // The job's originals: the texts the collect pass finds in the zones, and any given.
    for (const LocatedValue& v : xlsx::iter_xlsx_values(*sf_, contexts_)) {
      if (const auto* text = std::get_if<std::string>(&v.value().raw()); text && !text->empty()) {
        originals_.add(replace::normalize(*text));
      }
    }
    for (const std::string& o : originals) originals_.add(replace::normalize(o));
    xlsx::testing::RuleSource rule;
    xlsx::XlsxWriteOptions options;
    options.digests = &sf_->digests;
    options.cleanups = std::move(cleanups);
    xlsx::write_xlsx(*sf_, contexts_, rule, out_, options);
  }

  const std::filesystem::path& out() const { return out_; }
  std::filesystem::path path(const std::string& name) const { return dir_.path(name); }
  SheetsFile& file() { return *sf_; }
  const SecretValueSet& originals() const { return originals_; }
  std::vector<XlsxSheet> sheets() const { return sheets_of(contexts_); }

  // Validates `path` (the copy by default) as the adapter would.
  ValidationResult validate(const std::filesystem::path& path,
                            const std::vector<std::string>& accepted = {},
                            const SheetRenameMap* renamed = nullptr,
                            const ProgressFn& progress = nullptr) {
    return validate_xlsx(sf_->structure(), path, sheets_of(contexts_), originals_, sf_->digests,
                         accepted, &sf_->package(), renamed, progress);
  }
  ValidationResult validate() { return validate(out_); }

  // The copy's members, changed by `change`, written as a new package.
  std::filesystem::path tampered(const std::string& name,
                                 const std::function<void(Members&)>& change) const {
    Members members = members_of(out_);
    change(members);
    std::filesystem::path path = dir_.path(name);
    xlsx::testing::write_package(path, members);
    return path;
  }

 private:
  morva::testing::ScratchDir dir_;
  std::filesystem::path in_;
  std::filesystem::path out_;
  std::unique_ptr<SheetsFile> sf_;
  std::vector<xlsx::SheetContext> contexts_;
  SecretValueSet originals_;
};

}  // namespace morva::core::formats::sheets::testing
