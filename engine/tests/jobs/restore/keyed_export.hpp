// A fixture of this folder exported with a Key over every value it holds,
// under a fixed secret, as the export job does it: the restore tests then
// restore its copy or ask the text tool about it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/replace/keyed_secret.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "morva/jobs/restore/keys.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"

namespace morva::core::restore::run::testing {

struct KeyedExport {
  pipeline::testing::Bench bench;
  formats::OpenFile* original = nullptr;
  std::vector<Target> targets;
  std::filesystem::path copy;
  Bytes key;

  explicit KeyedExport(std::string_view fixture) {
    original = &bench.open_path(morva::testing::fixture("jobs/restore", fixture));
    targets = bench.adapter().whole(*original);
    const std::string ext = std::filesystem::path(fixture).extension() == ".csv" ? ".csv" : ".xlsx";
    copy = bench.out("copy" + ext);
    KeyMaterial material;
    replace::KeyedSecret session(std::vector<std::uint8_t>(32, 0x5a));
    pipeline::JobOptions options;
    options.report_lang.reset();
    options.key = &material;
    std::vector<std::vector<std::string>> cleanups;
    for (const pipeline::JobResult& r : pipeline::anonymize_set(
             bench.adapter(), {pipeline::Member(*original, targets, copy)}, session, options)) {
      EXPECT_TRUE(r.validation.ok);
      cleanups.push_back(r.cleaned);
    }
    key = build_set_key(bench.adapter(), {targets}, session.secret(), material, cleanups, "it");
  }

  std::string suffix() { return bench.adapter().output_suffix(*original); }
};

}  // namespace morva::core::restore::run::testing
