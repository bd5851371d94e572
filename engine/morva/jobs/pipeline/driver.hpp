// The anonymisation job over one or several open files of one family with one
// session, so that one original gets one fake in every file of the job.
// Stage: pipeline — the worker's export job calls it once per export.
//
// It knows no format: every format step is a call of the FormatAdapter. The
// phases (collect, prepare and scan, destinations, rewrite, validate, results
// and reports, commit) each run over every member before the next begins;
// copies and reports are written into each file's own temporary folder as
// "morva-<16 hex>.out" / ".html", and only the commit phase touches a
// destination. Whatever happens, no such temporary outlives the job.
//
// The driver runs on the caller's thread and takes no lock, except that the
// adapter's validation may report its progress from a thread of its own:
// the progress sink must accept an event from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/fake/locale.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/report/job.hpp"
#include "morva/core/report/model.hpp"
#include "morva/core/restore/mapping/material.hpp"
#include "morva/logging_setup/logger.hpp"

namespace morva::core::replace {
class Anonymizer;
}

namespace morva::core::pipeline {

using report::JobResult;
using report::Member;

struct JobOptions {
  // Default language of realistic fakes.
  std::string lang = std::string(fake::DEFAULT_LANG);
  // Language of the HTML reports; nullopt writes no report at all.
  std::optional<std::string> report_lang = std::string("en");
  ProgressSink progress = null_sink;
  // Whether sheets whose names hold a zone value get an automatic name.
  bool rename_auto = true;
  // Where a temporary file that could not be deleted is noted (codes only);
  // null notes nothing. Such a file is left to the sweep of stale folders.
  logging_setup::Logger* log = nullptr;
  // When set, the job gathers the Key material into it: every zone value of
  // the collect pass into its fingerprint, one pair tag per pair the rewrite pass writes, and,
  // after the commit, the renames that are not automatic names and the two
  // naming flags. A job that fails after its plan checks leaves it wiped.
  // The caller's; it must outlive the call.
  restore::KeyMaterial* key = nullptr;
  // When set, a job that succeeds hands its anonymiser over here instead of
  // wiping it, so that the caller can answer before that long clean-up. The
  // anonymiser wipes itself when it is destroyed, which must come before the
  // session's end.
  std::unique_ptr<replace::Anonymizer>* finished_anonymizer = nullptr;
};

// Runs the job and returns one result per member, in member order; every
// result holds the job's one set of originals, which the caller wipes once.
//
// Plan checks come first, in this order, and write nothing: no members or a
// member without targets (INVALID_PLAN "no_targets"), a target id repeated
// across the job ("duplicate_target"), a destination that is an input of the
// job ("output_is_input"), a destination folder that does not exist
// (WRITE_FAILED "no_output_folder"), an input whose size cannot be read
// (FILE_NOT_FOUND), and two members whose destinations, or (with reports)
// whose report paths, or a destination and another's report path, are equal
// as path values ("same_output"). After the scan, an ".xlsm" destination of
// a member whose macros are removed becomes ".xlsx"; that new name is
// checked again against the inputs and the other members' names.
//
// A failed validation ends the job with VALIDATION_FAILED: "reason" the
// first failure code, "part" the package part it names (when it is one),
// "file" the 1-based member (jobs of several members only). Nothing before
// the commit phase touches a destination.
//
// A failure inside the commit phase leaves the members before it committed:
// the error then carries "written", the number of leading members whose copy
// is at its destination (a member whose copy went in but whose report did
// not is counted). An error without "written" means nothing was written.
//
// Errors of the adapter, of the cleanup choice and of the report rendering
// pass through. On any failure after the plan checks the originals are
// wiped; the anonymiser is wiped and the temporaries deleted in every case.
// A temporary that cannot be deleted never changes the job's outcome.
std::vector<JobResult> anonymize_set(const formats::FormatAdapter& adapter,
                                     const std::vector<Member>& members,
                                     replace::KeyedSecret& session, const JobOptions& options = {});

// The one-file job.
JobResult anonymize(const formats::FormatAdapter& adapter, const Member& member,
                    replace::KeyedSecret& session, const JobOptions& options = {});

// The current local wall-clock time with its offset from UTC.
report::ZonedTime local_now();

// The progress callback of member `index`'s validation: a share `done` (0 to
// 1) of it sends one validate event of percent 100 * (index + done) * share.
formats::ProgressFn validated(const ProgressSink& progress, std::size_t index, double share);

}  // namespace morva::core::pipeline
