// The replacement engine: turns the located originals of one job into fakes.
//
// One Anonymizer serves one job (an export over one or several files, or the
// restore replay of an export) with one KeyedSecret, so that the same original
// gets the same fake in every zone and file. It sees LocatedValues only,
// never cells or files. The calling order is fixed:
//
//   construction (plan checks) -> observe (the collect pass) -> [use_session, share_text]
//   -> prepare (once) -> replacement_for / fake_for / repeat (the rewrite pass)
//   -> counts -> wipe
//
// The collect pass collects per column a sample, the distinct numbers and dates of
// every number and date scope, and the normalized text originals. prepare
// fixes each column's kind and language and every number scope's secret
// parameters. The rewrite pass answers in the order it is asked: a contested fake goes
// to the first original that claims it, so a caller that spreads the rewrite pass over
// processes asks one Anonymizer in the sequential order.
//
// Memory only, one thread. It prints as "Anonymizer(targets=N)" and holds
// originals and fakes until wipe, which (like destruction) overwrites them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "morva/base/flat_map.hpp"
#include "morva/base/regex.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/detect/text.hpp"
#include "morva/core/fake/dates.hpp"
#include "morva/core/fake/locale.hpp"
#include "morva/core/fake/numeric.hpp"
#include "morva/core/model.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/numeric.hpp"
#include "morva/core/replace/options.hpp"
#include "morva/core/replace/outside_texts.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::replace {

// Longest text, in code points, that is tried as a composite value, and the
// most parts one may have.
inline constexpr std::size_t COMPOSITE_MAX_CHARS = 300;
inline constexpr std::size_t COMPOSITE_MAX_PARTS = 6;

// The separator between the parts of a composite text: a hyphen-minus, en
// dash, em dash, slash or vertical bar with white space on both sides, as one
// captured group so that a split keeps the separators. Restore and the AI
// text round trip split composites with the same expression.
const base::Regex& composite_separator();
// Whether `text` holds such a separator. Most texts have none of its marks,
// which a look at their bytes tells without the expression.
bool has_composite_separator(std::string_view text);

// Per-target totals for the report: counts only.
struct TargetCounts {
  std::string target_id;
  std::int64_t replaced = 0;
  std::int64_t kept = 0;
  std::string kind;  // a ValueKind's text, or "empty"
  friend bool operator==(const TargetCounts&, const TargetCounts&) = default;
};

// A stored value as a memo key: the raw value and the kind. Numbers compare
// by value across integer and double (1 and 1.0 are one key, the first seen
// stays); a text never equals a number.
struct MemoKey {
  Raw raw;
  ValueKind kind;
};
// A stored value looked up as a memo key, without a copy of it: a copy made
// only to be looked up would leave the original in freed memory.
struct MemoKeyView {
  MemoKeyView(const Raw& raw, ValueKind kind) : raw(raw), kind(kind) {}
  MemoKeyView(const MemoKey& key)  // NOLINT: every key is its own view
      : raw(key.raw), kind(key.kind) {}
  const Raw& raw;
  ValueKind kind;
};
bool operator==(const MemoKeyView& a, const MemoKeyView& b);
struct MemoKeyHash {
  std::size_t operator()(const MemoKeyView& k) const;
};

class Anonymizer {
 public:
  // Raises MorvaError(E_INVALID_PLAN) for a duplicate target id
  // ("duplicate_target"), a bad option (the reasons of TargetOptions) or two
  // targets of one scale group with different numbers/noise_pct
  // ("scale_group_mismatch"). The session must outlive the Anonymizer. With
  // `originals` null the Anonymizer keeps its own set.
  Anonymizer(KeyedSecret& session, const std::vector<Target>& targets,
             std::string default_lang = std::string(fake::DEFAULT_LANG),
             SecretValueSet* originals = nullptr);
  ~Anonymizer();
  Anonymizer(const Anonymizer&) = delete;
  Anonymizer& operator=(const Anonymizer&) = delete;

  // The collect pass. E_INTERNAL "observe_after_prepare" once prepared; "unknown_target"
  // for a target id outside the plan.
  void observe(const LocatedValue& lv);

  // The collect pass, after the zones: a value anywhere in the job's files (inside the
  // zones or not). A number or date it holds, also as text, is one no fake
  // may equal, and so is a text it holds or a run of that text's words (see
  // OutsideTexts), so that a restore never takes it for a fake. Only worth
  // reading when wants_outside(). E_INTERNAL "observe_after_prepare" once
  // prepared.
  // With `counted` false the caller knows counts_outside(lv) is false, and
  // the zones' counts are not searched for its numbers.
  void observe_outside(const LocatedValue& lv, bool counted = true);
  // The zones are all observed: what follows, up to prepare, is
  // observe_outside, which finds most numbers outside the zones faster
  // from here.
  void zones_observed() { ledger_.zones_counted(); }
  // Whether the zones met so far hold a number, a date or a text.
  bool wants_outside() const { return ledger_.has_values() || zone_texts_; }
  // Whether they hold a number or a date: then observe_outside needs every
  // value; without, only the texts (observe_outside_text).
  bool wants_outside_values() const { return ledger_.has_values(); }
  // Whether observe_outside counts `lv`'s occurrences: it reads as a number
  // the zones hold, which stands outside them when the files hold it more
  // often (a shuffle's fakes are the zones' own values). Every other value
  // has the same effect however often it is observed. Depends on the value
  // alone, and may be asked from several threads at once while one thread
  // runs observe_outside, which never changes what it reads.
  bool counts_outside(const LocatedValue& lv) const;
  // What observe_outside(lv, false) keeps of the values given to add(),
  // gathered on another thread while this one runs observe_outside, for
  // values counts_outside answers false for: add() reads only what the
  // anonymiser's own thread never changes then. Made on the anonymiser's
  // thread; keep_outside keeps what it gathered. Holds originals, which are
  // overwritten when let go.
  class OutsideFinds {
   public:
    explicit OutsideFinds(const Anonymizer& anon);
    void add(const LocatedValue& lv);

   private:
    friend class Anonymizer;
    template <typename T>
    using Kept = std::vector<T, base::SecureAllocator<T>>;
    bool texts_wanted_;
    bool values_wanted_;
    base::SecretStrings texts_;
    Kept<double> numbers_;
    Kept<fake::Calendar> dates_;
  };
  // Keeps what `finds` gathered as observe_outside(lv, false) of each of its
  // values would have, and empties it. E_INTERNAL "observe_after_prepare"
  // once prepared.
  void keep_outside(OutsideFinds& finds);
  // observe_outside for a value whose text is `text`, when only the texts
  // are wanted: the same effect as observe_outside of any text value
  // holding it. E_INTERNAL "observe_after_prepare" once prepared.
  void observe_outside_text(std::string_view text);
  // Every text outside the zones is observed: what prepare would make of
  // them is made now, where the caller has the time (prepare then does
  // again only what the observes after it change).
  void outside_observed() { outside_texts_.seal(); }

  // Every distinct value observed so far, with its target's id: once per
  // group that met it. Changes nothing, and may run on another thread
  // beside observe_outside, observe_outside_text, zones_observed,
  // outside_observed and settle, which never touch what it reads.
  void each_distinct(
      const std::function<void(std::string_view target_id, const Raw& raw)>& visit) const;

  // Puts the normal forms of the zone texts observed so far among the
  // originals, all at once. prepare does it first; a caller may do it
  // before, beside observe_outside, observe_outside_text, zones_observed,
  // outside_observed and each_distinct, which never touch what it changes,
  // and must before anything reads the originals beside prepare.
  void file_originals();

  // What settle makes of the zone values alone: the originals filed, the
  // groups' kinds and languages fixed, and the classes of the texts that
  // fakes will be made ahead for worked out. settle does it first; a caller
  // may do it once the zones are observed, beside observe_outside,
  // observe_outside_text, outside_observed and each_distinct, which never
  // touch what it changes, nor it what they change. Runs once; no zone
  // value may be observed after it.
  void settle_zones();

  // Ends the collect pass with what needs no session: settle_zones, then
  // what the values outside the zones leave to keep fakes apart from. prepare
  // does it first; a caller that waits for its session (the replay, while
  // the Key opens) may do it before, beside each_distinct, which never reads
  // what it changes. Runs once; nothing may be observed after it.
  void settle();

  // Ends the collect pass. Runs once; a second call does nothing.
  void prepare();

  // The rewrite pass: the fake, or nullopt to keep the stored value; counts it.
  std::optional<Value> replacement_for(const LocatedValue& located);
  // The same answer without counting. E_INTERNAL "not_prepared" before prepare.
  std::optional<Value> fake_for(const LocatedValue& located);
  // The answer fake_for gave this value in its group, when it gave one;
  // decides nothing and changes nothing.
  std::optional<Value> decided_fake(const LocatedValue& located) const;
  // Counts one more occurrence already answered by the caller's own memo.
  void repeat(std::string_view target_id, bool replaced);

  std::vector<TargetCounts> counts() const;

  // Restore replay: the Key's session and zone names, before prepare
  // (E_INTERNAL "session_after_prepare" afterwards). Names of ids outside the
  // plan (Key flags among them) are ignored.
  void use_session(KeyedSecret& session,
                   const std::vector<std::pair<std::string, std::string>>& names = {});

  // Clears every original and fake held, overwriting their memory, and wipes
  // the originals set when the Anonymizer owns it (a set passed in stays for
  // its owner). Totals and the session stay.
  void wipe();

  // Text fakes shared across zones (the first zone that meets a text decides).
  // Set before prepare.
  bool share_text = true;

  // Text fakes spelled after their original: its case pattern and its white
  // space (edges, and line breaks or other gaps inside), so that spellings of
  // one value that differ only there keep fakes that differ the same way and
  // each comes back as it was. Off, a fake keeps the casing its maker gave it
  // (upper or lower case followed; title and mixed case, and white space, as
  // made), as the exports of Keys without the flag drew them. Set before
  // prepare.
  bool follow_spelling = true;

  // Text fakes never equal a text that stands in the job's files, nor a run
  // of its words (observe_outside). Off, they are drawn as the exports of
  // Keys without the flag drew them. Set before prepare.
  bool avoid_outside_text = true;

  // Spellings of one value whose spelled fakes would come out alike (a fake
  // too short on letters or runs to show each case pattern) are kept apart:
  // each later spelling takes the fake of a key derived from the value's.
  // Off, they share it, as the exports of Keys without the flag did. Set
  // before prepare.
  bool spellings_apart = true;

  // Threads that prepare uses to make, ahead of the rewrite pass, the fakes
  // of the distinct values the collect pass met (their first candidates, and
  // for dates the first redraw no other value stands on): 0 for one per
  // processor, 1 for none ahead. The rewrite pass still settles every fake
  // in its own order and takes a candidate made ahead only where it would
  // have drawn the same one, so the fakes are the same whatever the count.
  // Set before prepare.
  std::size_t fake_threads = 0;

  // The normalized text originals of the collect pass that read neither as a number nor
  // as a date.
  SecretValueSet& originals() { return *originals_; }
  const SecretValueSet& originals() const { return *originals_; }
  KeyedSecret& session() { return *session_; }
  std::size_t target_count() const { return targets_.size(); }
  bool prepared() const { return prepared_; }

  // The kind and language prepare fixed for a group of a target, for tests
  // and the inspector; nullopt when the group does not exist.
  std::optional<std::pair<ValueKind, std::string>> group_profile(std::string_view target_id,
                                                                 std::string_view group) const;

 private:
  struct TextInfo;
  struct Met;
  struct Group;
  struct TargetState;
  struct Ahead;
  struct KeyedRequest;
  struct DateRequest;

  TargetState& state(std::string_view target_id);
  // fake_for of a value of the target `st`.
  std::optional<Value> fake_in(TargetState& st, const LocatedValue& located);
  // One more occurrence of the target `st`, replaced or kept.
  static void count(TargetState& st, bool replaced);
  Group& group(TargetState& st, const LocatedValue& lv);
  Group& group(TargetState& st, const std::string& key, const LocatedValue* first);
  TextInfo& info(const std::string& raw, const std::optional<std::string>& decimal,
                 const std::optional<std::string>& order);
  const detect::TextClass& cls(TextInfo& info, const std::string& raw,
                               const std::optional<std::string>& decimal);
  std::string scope_key(const TargetState& st, const std::string& group_key) const;
  NumericScope& numeric(TargetState& st, const std::string& group_key);
  DateScope& date_scope(TargetState& st, const std::string& group_key);
  void add_number(TargetState& st, Group& g, const fake::Number& x, bool percent);
  DateScope& group_dates(TargetState& st, Group& g);

  std::optional<Raw> number_fake(TargetState& st, Group& g, const Value& v, const fake::Number& x);
  std::int64_t code_number(std::int64_t n);
  // The scope's fake of x, or its first redraw that the ledger finds free
  // and `takes`, when given, takes; `shown` is the value a candidate takes
  // once written (the restore's view).
  fake::Number settle_number(NumericScope& scope, const fake::Number& x, bool percent,
                             const std::function<NumKey(const fake::Number&)>& shown,
                             const std::function<bool(const fake::Number&)>& takes = nullptr);
  fake::Calendar settle_date(DateScope& scope, const fake::Calendar& d, bool keep_weekday,
                             const fake::DateText* layout = nullptr);
  // A value's readings as numbers: the number itself, or a text's plain and
  // marked readings. Millions of cells are read, so they stay off the heap.
  struct Readings {
    std::array<double, 2> at{};
    std::size_t count = 0;
    void add(double x) { at[count++] = x; }
    const double* begin() const { return at.data(); }
    const double* end() const { return at.data() + count; }
  };
  static Readings number_readings(const LocatedValue& lv);
  // What observe_outside keeps of `lv`: its text to `on_text` when `texts`,
  // and with `values` its date, or its numbers and the dates its text
  // reads as, to `on_number` and `on_date`.
  template <typename OnText, typename OnNumber, typename OnDate>
  static void outside_finds(const LocatedValue& lv, bool texts, bool values, OnText&& on_text,
                            OnNumber&& on_number, OnDate&& on_date);
  // The fake of a number written as text, `raw`, in its own layout.
  std::string number_text_fake(TargetState& st, Group& g, const TextInfo& facts,
                               const std::string& raw);
  // Notes that `raw` writes its fake as `out`; false when another original
  // wrote the same text already (see spellings_apart).
  bool claim_spelling(const std::string& out, const std::string& raw);
  std::string date_text_fake(TargetState& st, Group& g, const TextInfo& facts);

  // `memo_place`: where raw's entry lies in g's memo, when it has one.
  std::string text_fake(TargetState& st, Group& g, const LocatedValue& lv, const std::string& raw,
                        std::optional<std::uint32_t> memo_place);
  // `facts`: info() of raw with lv's marks.
  std::string text_fake(TargetState& st, Group& g, const LocatedValue& lv, const std::string& raw,
                        TextInfo& facts, std::optional<std::uint32_t> memo_place = std::nullopt);
  // Puts the homes that the job's only group took without the table of
  // homes into it, before a second group asks for one.
  void table_homes();
  // `facts`: info() of raw with lv's marks.
  std::string text_fake_zone(TargetState& st, Group& g, const LocatedValue& lv,
                             const std::string& raw, TextInfo& facts);
  std::optional<std::string> composite(TargetState& st, Group& g, const LocatedValue& lv,
                                       const std::string& raw);
  std::string text_single(TargetState& st, Group& g, const LocatedValue& lv, const std::string& raw,
                          TextInfo& info, const std::string& key);

  // The threads fakes are made ahead on (see fake_threads).
  std::size_t ahead_threads() const;
  // Fakes made ahead on several threads (see fake_threads); `facts` as
  // met_facts gives them.
  void make_ahead(std::size_t threads, const std::vector<TextInfo*>& facts);
  // The redraws of the texts listed ahead that the rewrite pass will most
  // likely ask for, made by `make_next(at, from, to)`, which makes the next
  // attempt of the requests at(from) to at(to - 1).
  template <typename MakeNext>
  void make_redraws_ahead(std::size_t threads, std::vector<KeyedRequest>& texts,
                          const MakeNext& make_next);
  // The facts of every distinct text the collect pass met, group by group in
  // the order of their memos (null for a value that is no text, or whose
  // facts cannot be worked out), looked up once for the listings of prepare
  // and kept beside each value for its turn.
  std::vector<TextInfo*> met_facts();
  // The classes of the distinct texts the text road may ask for, worked out
  // on several threads before the listing of make_ahead asks for them;
  // `facts` as met_facts gives them.
  void classify_ahead(std::size_t threads, const std::vector<TextInfo*>& facts);
  // Takes the facts the memos point at out of text_ (see held_).
  void hand_facts_over();
  // One holder less for facts taken out: the last frees them.
  void let_facts_go(TextInfo& facts);
  // Sizes the session's tables and the shared homes for the fakes listed
  // ahead: `texts` and the placeholders, of `texts_met` distinct texts.
  void size_tables(const std::vector<KeyedRequest>& texts, std::size_t texts_met);
  // The session's keyed fake for `key` in `ns`, drawn by `make`, whose result
  // depends on the generator and `inputs` alone; taken from the fakes made
  // ahead when one was made with the same inputs. While prepare lists what
  // the rewrite pass will ask, it records the request and answers "".
  std::string keyed(std::string_view ns, const std::string& key, base::SecretString inputs,
                    FakeMaker make);

  std::string code(const std::string& key, const std::string& raw,
                   std::optional<detect::IdType> id_type);
  std::string code_text(const std::string& ns, const std::string& key, const std::string& trimmed,
                        std::optional<detect::IdType> id_type);
  std::string email(const std::string& key, const std::string& raw, const std::string& lang);
  std::string named(std::string_view ns, const std::string& key, const std::string& raw,
                    const std::string& lang,
                    std::string (*make)(std::string_view, fake::Drbg&, std::string_view));
  std::string free_text(const std::string& key, const std::string& raw);
  std::string placeholder(TargetState& st, Group& g, const std::string& key,
                          const std::string& raw);
  // A made fake in the spelling of `raw` (see follow_spelling); `legacy` is
  // the fake as the maker returned it before spellings were followed, asked
  // only then. `remake` makes the fake of another key (see spellings_apart),
  // for a spelling of `key`'s value whose spelled fake another spelling of
  // it took.
  using Remake = std::function<std::string(const std::string& key)>;
  std::string spelled(const std::string& key, const std::string& raw, const std::string& made,
                      const std::function<std::string()>& legacy, const Remake& remake);

  KeyedSecret* session_;
  std::string default_lang_;
  std::unique_ptr<SecretValueSet> own_originals_;
  SecretValueSet* originals_;
  std::vector<std::unique_ptr<TargetState>> targets_;
  // Asked once or twice per value: looked up by view, with no string made.
  std::unordered_map<std::string, TargetState*, base::SecretHash, base::SecretEqual> by_id_;
  std::unordered_map<std::string, std::unique_ptr<NumericScope>> numbers_;
  std::vector<NumericScope*> number_order_;
  std::unordered_map<std::string, bool> percent_;
  // Keyed by originals: maps that overwrite their keys as they free them.
  // The facts are held apart from their entries, which move as the table
  // grows: the memos point at them.
  base::FlatSecretMap<std::unique_ptr<TextInfo>> text_;
  // The facts the groups' memos point at, out of text_ from prepare on.
  std::vector<std::unique_ptr<TextInfo>> held_;
  // The wiping of text_'s keys, which prepare starts.
  std::future<void> keys_wiped_;
  // Each shared text's home: the zone and group that met it first.
  base::FlatSecretMap<std::pair<TargetState*, Group*>> shared_;
  // The groups of every target, and the first of them. While it is the job's
  // only group, it is every shared text's home, and its texts find that out
  // without the table: where they lie in its memo is kept instead, and
  // table_homes files them once a second group appears.
  std::size_t groups_ = 0;
  std::pair<TargetState*, Group*> first_group_{};
  std::vector<std::uint32_t> untabled_homes_;
  // The facts of the texts observed whose normal forms file_originals has
  // yet to put among the originals: one search of a large set each, done
  // together off the collect pass's one thread.
  std::vector<const TextInfo*> unfiled_;
  FakeLedger ledger_;
  // Each spelled text fake, by a hash of its text, with a hash of the
  // original that took it (see spellings_apart).
  struct Unspread {
    std::uint64_t operator()(std::uint64_t h) const { return h; }
  };
  base::FlatMap<std::uint64_t, std::uint64_t, std::uint64_t, Unspread> spelled_by_;
  // The texts of the job's files, and whether the zones hold a text, whose
  // fake they are worth reading for.
  OutsideTexts outside_texts_;
  bool zone_texts_ = false;
  bool zones_settled_ = false;
  bool settled_ = false;
  bool prepared_ = false;
  // What settle listed for make_ahead (met_facts), until prepare takes it.
  std::vector<TextInfo*> facts_ahead_;
  std::unique_ptr<Ahead> ahead_;
  // Set while prepare lists the keyed fakes of the text road (see keyed).
  std::vector<KeyedRequest>* recording_ = nullptr;
};

std::string to_string(const Anonymizer& anonymizer);
std::ostream& operator<<(std::ostream& os, const Anonymizer& anonymizer);

}  // namespace morva::core::replace
