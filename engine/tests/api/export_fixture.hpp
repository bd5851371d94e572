// A real export made in the test's own process: the named adapter
// fixtures exported together with their suggested columns and one Key, as
// the export routes would file them. The restore and text tests hand the
// engine these bytes as a user would.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "morva/core/replace/keyed_secret.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "morva/jobs/restore/keys.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"

namespace morva::api::testing {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Export {
  core::pipeline::testing::Bench bench;
  std::vector<std::string> fixtures;
  std::vector<core::formats::OpenFile*> originals;
  std::vector<std::vector<core::Target>> targets;
  std::vector<std::filesystem::path> copies;
  std::string key;

  explicit Export(std::vector<std::string> names) : fixtures(std::move(names)) {
    for (const std::string& name : fixtures) originals.push_back(&bench.open(name));
    run();
  }

  // One file written from `bytes` under `name`, every value of it a zone.
  Export(const std::string& name, std::string bytes) : fixtures{name}, written(std::move(bytes)) {
    std::ofstream(bench.in(name), std::ios::binary) << written;
    originals.push_back(&bench.open_path(bench.in(name)));
    run(true);
  }

  std::string written;  // the bytes of a file the test wrote, if any

  std::string original_bytes(std::size_t i) const {
    if (!written.empty()) return written;
    return read_all(core::pipeline::testing::sheets_fixture(fixtures[i]));
  }

  // The zone values of a file read with member i's targets.
  std::vector<core::Raw> values(core::formats::OpenFile& f, std::size_t i) const {
    std::vector<core::Raw> out;
    for (const core::LocatedValue& v : bench.adapter().iter_values(f, targets[i])) {
      out.push_back(v.value().raw());
    }
    return out;
  }

 private:
  void run(bool whole = false) {
    std::vector<core::pipeline::Member> members;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
      core::formats::OpenFile& f = *originals[i];
      targets.push_back(whole ? core::report::prefixed(bench.adapter().whole(f), i)
                              : bench.targets(f, i));
      const std::filesystem::path name(fixtures[i]);
      members.emplace_back(f, targets.back(),
                           bench.out(name.stem().string() + "_morva" + name.extension().string()));
    }
    core::restore::KeyMaterial material;
    // A fixed secret: the same fakes in every run.
    core::replace::KeyedSecret session(std::vector<std::uint8_t>(32, 7));
    core::pipeline::JobOptions options;
    options.report_lang.reset();
    options.key = &material;
    std::vector<std::vector<std::string>> cleanups;
    for (const auto& r :
         core::pipeline::anonymize_set(bench.adapter(), members, session, options)) {
      copies.push_back(r.out);
      cleanups.push_back(r.cleaned);
    }
    const core::restore::Bytes blob = core::restore::run::build_set_key(
        bench.adapter(), targets, session.secret(), material, cleanups, "it");
    key.assign(blob.begin(), blob.end());
  }
};

// A saved job folder `root`/`id` as an export leaves one: the first original
// of `job` in "Originals" (`copies` times, under numbered names), its Key in
// "Data" (recorded in the manifest when `with_key`). Returns the folder.
inline std::filesystem::path write_saved_job(const std::filesystem::path& root,
                                             const std::string& id, const Export& job,
                                             std::size_t copies = 1, bool with_key = true) {
  const std::filesystem::path folder = root / id;
  std::filesystem::create_directories(folder / "Originals");
  std::filesystem::create_directories(folder / "Data");
  nlohmann::json originals = nlohmann::json::array();
  for (std::size_t i = 0; i < copies; ++i) {
    const std::string name = std::to_string(i) + job.fixtures[0];
    std::ofstream(folder / "Originals" / name, std::ios::binary) << job.original_bytes(0);
    originals.push_back(name);
  }
  std::ofstream(folder / "Data" / "job.morvakey", std::ios::binary) << job.key;
  nlohmann::json manifest = {{"version", 1},
                             {"created", "2026-01-01T10:00:00+00:00"},
                             {"originals", originals},
                             {"folders", {{"originals", "Originals"}, {"data", "Data"}}}};
  if (with_key) manifest["key"] = "job.morvakey";
  std::ofstream(folder / ".pavilune.json") << manifest.dump();
  return folder;
}

}  // namespace morva::api::testing
