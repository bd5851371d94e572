// What the job driver's tests share: real fixtures copied into a scratch
// folder and opened through the spreadsheet adapter, each with a private
// temporary folder of its own, and an adapter that hands every operation to
// the real one unless a test replaces it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/report/commit.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "morva/storage/tempdirs.hpp"
#include "tests/support/files.hpp"

namespace morva::core::pipeline::testing {

namespace fs = std::filesystem;

// The adapter folder wins when both folders hold a file of this name. The second path is returned
// without an existence check, so a name found in neither place only shows up as an error when the
// file is used, for instance by the copy in Bench::open.
inline fs::path sheets_fixture(std::string_view name) {
  const fs::path adapter = morva::testing::fixture("core/formats/sheets/adapter", name);
  if (fs::exists(adapter)) return adapter;
  return morva::testing::fixture("core/formats/sheets/xlsx/writer", name);
}

// The real adapter, with validate and write open to replacement.
class ForwardingAdapter : public formats::FormatAdapter {
 public:
  // Only a reference to `real` is kept, so the wrapped adapter must outlive this object.
  explicit ForwardingAdapter(const formats::FormatAdapter& real) : real_(real) {}

  // When set, this takes the place of the real validation entirely. It sees just the original file
  // and the output path; the targets, original values, accepted list, renames and progress
  // callback are not passed on. When empty, the real adapter validates.
  std::function<formats::ValidationResult(formats::OpenFile&, const fs::path&)> on_validate;
  // Runs once the real write has returned, so a test can change the finished output before a later
  // step reads it. If the real write throws, it is not called.
  std::function<void(const fs::path&)> after_write;
  // Mutable because `whole` is const. It is a plain int without a lock, so calls to `whole` and
  // reads of the count must not overlap on different threads.
  mutable int whole_calls = 0;

  std::string_view family() const override { return real_.family(); }
  std::span<const std::string_view> extensions() const override { return real_.extensions(); }
  bool sniff(std::span<const std::uint8_t> head, std::string_view name) const override {
    return real_.sniff(head, name);
  }
  std::unique_ptr<formats::OpenFile> open(const fs::path& path,
                                          const std::optional<std::string>& password,
                                          const fs::path& tmp) const override {
    return real_.open(path, password, tmp);
  }
  std::shared_ptr<const formats::Inventory> inventory(formats::OpenFile& f) const override {
    return real_.inventory(f);
  }
  formats::PreviewPage preview(formats::OpenFile& f,
                               const formats::PreviewRequest& request) const override {
    return real_.preview(f, request);
  }
  std::vector<formats::Suggestion> suggest(formats::OpenFile& f) const override {
    return real_.suggest(f);
  }
  std::pair<std::vector<Target>, std::vector<Unmatched>> targets_from_zones(
      formats::OpenFile& f, const std::vector<ZoneSpec>& zones) const override {
    return real_.targets_from_zones(f, zones);
  }
  std::vector<ZoneSpec> zones_from_suggestions(
      formats::OpenFile& f, const std::vector<formats::Suggestion>& s) const override {
    return real_.zones_from_suggestions(f, s);
  }
  base::Pull<LocatedValue> iter_values(formats::OpenFile& f,
                                       const std::vector<Target>& targets) const override {
    return real_.iter_values(f, targets);
  }
  std::vector<formats::Finding> scan_residuals(formats::OpenFile& f,
                                               const std::vector<Target>& targets,
                                               const SecretValueSet* originals) const override {
    return real_.scan_residuals(f, targets, originals);
  }
  void write(formats::OpenFile& f, const std::vector<Target>& targets,
             formats::ReplacementSource& replacements, const fs::path& out,
             const std::vector<std::string>& cleanups,
             const formats::NameMap* renames) const override {
    real_.write(f, targets, replacements, out, cleanups, renames);
    if (after_write) after_write(out);
  }
  formats::NameMap container_names(formats::OpenFile& f) const override {
    return real_.container_names(f);
  }
  std::vector<Target> whole(formats::OpenFile& f) const override {
    // Counted before forwarding, so a call that throws in the real adapter is included.
    ++whole_calls;
    return real_.whole(f);
  }
  formats::NameMap resolve_renames(formats::OpenFile& f,
                                   const formats::NameMap& requested) const override {
    return real_.resolve_renames(f, requested);
  }
  std::vector<nlohmann::ordered_json> encode_targets(
      const std::vector<Target>& targets) const override {
    return real_.encode_targets(targets);
  }
  std::vector<Target> decode_targets(formats::OpenFile& f,
                                     const nlohmann::ordered_json& data) const override {
    return real_.decode_targets(f, data);
  }
  std::shared_ptr<restore::RestoreCounts> restore(formats::OpenFile& f,
                                                  const restore::ReverseMap& reverse,
                                                  const fs::path& out) const override {
    return real_.restore(f, reverse, out);
  }
  std::string describe(formats::OpenFile& f, const Target& target) const override {
    return real_.describe(f, target);
  }
  formats::ValidationResult validate(formats::OpenFile& original,
                                     const std::vector<Target>& targets, const fs::path& out,
                                     const SecretValueSet& originals,
                                     const std::vector<std::string>& accepted,
                                     const formats::NameMap* renames,
                                     const formats::ProgressFn& progress) const override {
    if (on_validate) return on_validate(original, out);
    return real_.validate(original, targets, out, originals, accepted, renames, progress);
  }
  std::string output_suffix(formats::OpenFile& f) const override { return real_.output_suffix(f); }

 private:
  const formats::FormatAdapter& real_;
};

// A scratch job: inputs under in/, outputs under out/, one private
// temporary folder per opened file under tmp/.
class Bench {
 public:
  // The three folders must exist before the first open, because copying a file does not create its
  // parent folder.
  Bench() {
    fs::create_directories(dir_.path() / "in");
    fs::create_directories(dir_.path() / "out");
    fs::create_directories(dir_.path() / "tmp");
  }
  // Files are closed while their temporary folders still exist. Members are then destroyed in
  // reverse order of declaration: the file objects, their folders, the adapter, and last the
  // scratch folder that holds everything.
  ~Bench() {
    for (auto& f : files_) f->close();
  }

  // Copies `fixture` to in/<as> and opens it.
  formats::OpenFile& open(std::string_view fixture, std::string as = {}) {
    if (as.empty()) as = std::string(fixture);
    const fs::path input = dir_.path() / "in" / as;
    // copy_file without options throws if the destination exists, so opening one fixture twice in
    // a bench needs a different `as` the second time.
    fs::copy_file(sheets_fixture(fixture), input);
    return open_path(input);
  }
  // Opens a file where it lies, without copying it. The returned reference stays valid as more
  // files are opened, since the vector moves only the owning pointers and not the files; it ends
  // with the bench.
  formats::OpenFile& open_path(const fs::path& input) {
    tmps_.push_back(storage::tempdirs::create(dir_.path() / "tmp"));
    files_.push_back(adapter_.open(input, std::nullopt, tmps_.back().path()));
    return *files_.back();
  }
  // The file's suggested columns as targets, prefixed for member `index`;
  // every value of the file when nothing is suggested.
  std::vector<Target> targets(formats::OpenFile& f, std::size_t index = 0) const {
    std::vector<Target> out;
    for (const formats::Suggestion& s : adapter_.suggest(f)) out.push_back(s.target);
    // This asks the bench's own adapter directly, so it does not add to the `whole_calls` of a
    // ForwardingAdapter wrapped around it.
    if (out.empty()) out = adapter_.whole(f);
    return report::prefixed(out, index);
  }
  // Builds the path only; nothing is created until something writes there.
  fs::path out(std::string_view name) const { return dir_.path() / "out" / name; }
  fs::path in(std::string_view name) const { return dir_.path() / "in" / name; }
  const fs::path& root() const { return dir_.path(); }

  // Names beginning "morva-" left in any file's temporary folder.
  std::vector<std::string> leftovers() const {
    // Names from all the folders go into one list in no set order, so the same name can appear
    // twice. Only the top level of each folder is searched, and a folder that no longer exists
    // makes the iterator throw.
    std::vector<std::string> names;
    for (const auto& t : tmps_) {
      for (const auto& entry : fs::directory_iterator(t.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("morva-")) names.push_back(name);
      }
    }
    return names;
  }
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "out")) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no guaranteed order. Sorting lets a test compare with a fixed list:
    // entries met as b.xlsx, a.xlsx come back as a.xlsx, b.xlsx.
    std::sort(names.begin(), names.end());
    return names;
  }

  const formats::sheets::SheetsAdapter& adapter() const { return adapter_; }

 private:
  // Declared first so that it is destroyed last, after everything that lives inside it.
  morva::testing::ScratchDir dir_;
  formats::sheets::SheetsAdapter adapter_;
  std::vector<storage::tempdirs::JobDir> tmps_;
  std::vector<std::unique_ptr<formats::OpenFile>> files_;
};

// Progress events as the job sent them, from any thread.
class Events {
 public:
  // The sink captures `this`, so the Events object must outlive every copy of it. All copies
  // append to the same list, in the order in which they get the lock.
  ProgressSink sink() {
    return [this](const ProgressEvent& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
    };
  }
  // Returns a copy made under the lock, so the caller can walk it while events still arrive; later
  // events are missing from that copy.
  std::vector<ProgressEvent> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressEvent> events_;
};

}  // namespace morva::core::pipeline::testing
