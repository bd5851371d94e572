/*
 * Previews what a job would do to one file without writing anything: pairs of original and fake
 * per target, and proposed new container names. Both functions build an anonymiser of their own,
 * observe values from the adapter's stream, prepare it and then ask for fakes, in that order. They
 * wipe what they gathered on success and on failure alike.
 */
#include "morva/jobs/pipeline/samples.hpp"

#include <algorithm>
#include <map>

#include "morva/core/detect/columns.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/names.hpp"
#include "morva/core/secrets.hpp"
#include "morva/jobs/pipeline/reasons.hpp"

namespace morva::core::pipeline {

namespace {

// What is kept of one target while reading. `raws` runs parallel to `values` and serves to spot
// duplicates, whereas `seen` also counts empty and repeated values.
struct Picks {
  std::int64_t seen = 0;
  std::vector<LocatedValue> values;
  std::vector<Raw> raws;
};

}  // namespace

SamplePairs sample_fakes(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                         const std::vector<Target>& targets, replace::KeyedSecret& session,
                         const Render& render, const SampleOptions& options) {
  if (targets.empty()) raise_error(ErrorCode::INVALID_PLAN, reason::NO_TARGETS);
  replace::Anonymizer anon(session, targets, options.lang);
  std::map<std::string, Picks, std::less<>> picks;
  // Creates an entry per target up front. Otherwise a target with no value yet would be missing
  // from the test below, and reading could stop before reaching it.
  for (const Target& t : targets) picks[t.id()];
  auto forget = [&] {
    for (auto& [id, p] : picks) {
      p.raws.clear();
      p.values.clear();
    }
    anon.wipe();
  };
  try {
    {
      base::Pull<LocatedValue> values = adapter.iter_values(f, targets);
      std::int64_t read = 0;
      // True once each target has reached the sample size. One short column keeps the reading
      // going until max_values or the end of the file.
      auto every_target_sampled = [&] {
        return std::all_of(picks.begin(), picks.end(), [](const auto& entry) {
          return entry.second.seen >= static_cast<std::int64_t>(detect::SAMPLE_SIZE);
        });
      };
      while (std::optional<LocatedValue> v = values.next()) {
        anon.observe(*v);
        Picks& p = picks[v->target_id()];
        ++p.seen;
        const Raw& raw = v->value().raw();
        // Keeps the first distinct non-empty values: with per_target 2, the column A, A, empty, B,
        // C yields A and B.
        if (!v->value().is_empty() && p.values.size() < options.per_target &&
            std::find(p.raws.begin(), p.raws.end(), raw) == p.raws.end()) {
          p.raws.push_back(raw);
          p.values.push_back(*v);
        }
        ++read;
        if (read >= options.max_values || every_target_sampled()) break;
      }
      values.close();
    }
    anon.prepare();
    SamplePairs out;
    for (const Target& t : targets) {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const LocatedValue& v : picks[t.id()].values) {
        const std::optional<Value> fake = anon.fake_for(v);
        // A value without a fake is shown unchanged on both sides of its pair.
        pairs.emplace_back(render(v.value().raw()), render(fake ? fake->raw() : v.value().raw()));
      }
      out.emplace_back(t.id(), std::move(pairs));
    }
    forget();
    return out;
  } catch (...) {
    forget();
    throw;
  }
}

// Follows the naming steps of the real job on the zone values alone. Without targets or containers
// it returns an empty map before any secret is gathered.
formats::NameMap proposed_names(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                                const std::vector<Target>& targets, replace::KeyedSecret& session,
                                const std::string& lang, std::optional<std::int64_t> max_values) {
  const formats::NameMap containers = adapter.container_names(f);
  if (targets.empty() || containers.empty()) return {};
  SecretValueSet originals;
  replace::Anonymizer anon(session, targets, lang, &originals);
  replace::NameFakes names(replace::NameMap(containers.begin(), containers.end()));
  auto forget = [&] {
    names.wipe();
    originals.wipe();
    anon.wipe();
  };
  try {
    {
      base::Pull<LocatedValue> values = adapter.iter_values(f, targets);
      std::int64_t read = 0;
      while (std::optional<LocatedValue> v = values.next()) {
        anon.observe(*v);
        names.observe(*v);
        ++read;
        // Without a limit the whole stream is read; a limit may leave out values that a container
        // name holds.
        if (max_values && read >= *max_values) break;
      }
      values.close();
    }
    anon.prepare();
    formats::NameMap wanted;
    for (const auto& [id, name] : names.fake(anon, originals)) wanted[id] = name;
    // The adapter settles the final form of the names, as it does in the job itself.
    formats::NameMap out = adapter.resolve_renames(f, wanted);
    forget();
    return out;
  } catch (...) {
    forget();
    throw;
  }
}

}  // namespace morva::core::pipeline
