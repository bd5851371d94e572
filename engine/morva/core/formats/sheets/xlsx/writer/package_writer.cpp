#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"

#include <functional>
#include <optional>
#include <system_error>

#include "morva/core/errors.hpp"
#include "morva/core/formats/container/reasons.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/reachable.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_names.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"
#include "morva/core/formats/sheets/xlsx/writer/digest_beside.hpp"
#include "morva/core/formats/sheets/xlsx/writer/handler.hpp"
#include "morva/core/formats/sheets/xlsx/writer/parallel_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/recalc.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"
#include "morva/platform/pool.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

using container::ZipMethod;

// Segments hashed at once beside a sheet's rewrite: the rewrite of a segment
// takes about as long as the hashing of its cells.
constexpr std::size_t kDigestHelpers = 2;
// The smallest worksheet part hashed beside its rewrite: below, a helper's
// start costs more than the hashing it takes over.
constexpr std::uint64_t kDigestBesideBytes = 1'048'576;

container::ZipStamp stamp_of(const container::ZipInfo& info) {
  return {info.date_time, info.external_attr};
}

// One output: its package writer, and the input's members opened as streams.
// Without a writer (decisions only) a stream's bytes go nowhere and nothing
// else is written.
class Output {
 public:
  Output(const OoxmlPackage& pkg, const std::filesystem::path& out,
         const container::ZipWriterOptions& options, bool decisions_only)
      : pkg_(pkg) {
    if (!decisions_only) zip_.emplace(out, options);
  }

  bool writes() const { return zip_.has_value(); }

  // A member written as a stream by `produce`, from its input member.
  void stream(const std::string& name, std::uint64_t zip64_above,
              const std::function<void(io::ByteSource&, io::ByteSink&)>& produce) {
    const container::ZipInfo& info = pkg_.info(name);
    container::MemberSource input(pkg_.open(name));
    if (!zip_) {
      io::DiscardSink nothing;
      produce(input, nothing);
      return;
    }
    zip_->begin(name, ZipMethod::DEFLATED, COMPRESS_LEVEL, info.file_size > zip64_above,
                stamp_of(info));
    container::ZipMemberSink sink(*zip_);
    produce(input, sink);
    zip_->end();
  }

  // A member written whole from `data`.
  void whole(const std::string& name, std::string_view data) {
    if (zip_) zip_->add(name, data, ZipMethod::DEFLATED, COMPRESS_LEVEL, stamp_of(pkg_.info(name)));
  }

  void close() {
    if (zip_) zip_->close();
  }

 private:
  const OoxmlPackage& pkg_;
  std::optional<container::ZipWriter> zip_;
};

using PartEdit = std::function<std::string(std::string_view)>;

bool ends_with_ascii_nocase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  name.remove_prefix(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Whether a member's first bytes open an XML text: after an optional UTF-8
// byte-order mark and white space, "<"; or a UTF-16 byte-order mark. Only
// those bytes are read, nothing is parsed.
bool opens_as_xml(const OoxmlPackage& pkg, const std::string& name) {
  container::MemberSource member(pkg.open(name));
  const std::string head = member.read(64);
  std::string_view h = head;
  if (h.starts_with("\xFF\xFE") || h.starts_with("\xFE\xFF")) return true;
  if (h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
  const std::size_t first = h.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && h[first] == '<';
}

}  // namespace

bool renamable(std::string_view name, const container::ZipInfo& info, const SheetRenames* renames) {
  if (!renames || renames->empty() || info.file_size > RENAME_MAX || is_external_part(name)) {
    return false;
  }
  return ends_with_ascii_nocase(name, ".xml") || ends_with_ascii_nocase(name, ".vml") ||
         ends_with_ascii_nocase(name, ".rels");
}

void copy_stream(io::ByteSource& src, io::ByteSink& dst) {
  std::string piece;
  for (;;) {
    src.read_into(piece, COPY_CHUNK);
    if (piece.empty()) return;
    dst.write(piece);
  }
}

std::string rels_part(std::string_view part) {
  std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) +
         ".rels";
}

std::set<std::string> write_xlsx(SheetsFile& sf, std::vector<SheetContext>& contexts,
                                 ReplacementSource& replacements, const std::filesystem::path& out,
                                 const XlsxWriteOptions& options) {
  // Preparation: nothing is written yet, so an error here leaves no file.
  const OoxmlPackage& pkg = sf.package();
  const WorkbookStructure& structure = sf.structure();

  std::optional<std::string> sst_part = structure.shared_strings_part;
  if (sst_part && !pkg.has(*sst_part)) sst_part.reset();
  SharedStringBook book(sst_part ? sf.shared_strings().size() : 0, sst_part.has_value());

  std::map<std::string, SheetContext*, std::less<>> by_part;
  for (SheetContext& context : contexts) by_part[context.part] = &context;
  Memo memo;

  const std::optional<std::string>& chain = structure.calc_chain_part;
  std::map<std::string, PartEdit, std::less<>> own_edits;
  own_edits[structure.workbook_part] = [&](std::string_view data) {
    return set_full_calc(data, structure.workbook_part);
  };
  if (chain) {
    auto drop_chain = [&](std::string_view data) { return drop_calc_chain(data, *chain); };
    own_edits["[Content_Types].xml"] = drop_chain;
    own_edits[rels_part(structure.workbook_part)] = drop_chain;
  }

  CodeSet chosen(options.cleanups.begin(), options.cleanups.end());
  std::vector<SheetInfo> sheets;
  for (const SheetContext& context : contexts) {
    sheets.push_back(
        {context.sheet_id, context.part, context.zones, context.labels, context.header_row});
  }
  std::map<std::string, std::string> sheet_ids;
  for (const auto& sheet : sf.inventory().sheets) sheet_ids[sheet.name] = sheet.id;
  const CleanupPlan plan = build_plan(pkg, chosen, sheets, sheet_ids, replacements, sf.styles());
  const SheetRenames* renames =
      options.renames && !options.renames->empty() ? options.renames : nullptr;

  const ReachableParts reached(pkg);
  const bool decide_only = options.decisions_only;
  // The sheets with zones still ahead of the walk: the memo's decisions are
  // for them alone.
  const auto zoned = [](const SheetContext& ctx) { return ctx.zones && !ctx.zones->empty(); };
  std::size_t zoned_ahead = 0;
  for (const std::string& name : pkg.names()) {
    if (const auto context = by_part.find(name);
        context != by_part.end() && zoned(*context->second))
      ++zoned_ahead;
  }
  Output output(pkg, out, options.zip, decide_only);
  std::optional<std::string> held_back;
  for (const std::string& name : pkg.names()) {
    if (name.ends_with('/')) continue;
    if ((chain && name == *chain) || plan.drop.contains(name)) continue;
    if (sst_part && name == *sst_part) {
      held_back = name;
      continue;
    }

    if (auto context = by_part.find(name); context != by_part.end()) {
      // What follows the cell data (validations, hyperlinks, header and
      // footer): the cleanups' tail edits first, then the renames.
      OnTail tail;
      if (!plan.tails.empty() || !plan.settled_tails.empty() || renames) {
        tail = [&plan, &name, renames](std::string_view bytes) {
          std::string data = plan.tail(name, std::string(bytes));
          return renames ? renames->rewrite_xml(data) : data;
        };
      }
      SheetContext& ctx = *context->second;
      if (zoned(ctx)) --zoned_ahead;
      // Deciding alone, a big sheet whose tail is edited is walked as a small
      // one is: an edit of the tail may ask for fakes, and it must ask them
      // where the rewrite would. The settled edits decide nothing.
      const bool tail_asks = !plan.tails.empty() || renames;
      if (parallel_ok(sf, ctx.zones ? &*ctx.zones : nullptr, name) && !(decide_only && tail_asks)) {
        // A big sheet: rewritten by a pool into shard files beside the
        // output, copied back in order as they are done. The shard files' OS
        // errors are the output's write failures.
        try {
          if (decide_only) {
            io::DiscardSink nothing;
            parallel_sheet(sf, name, ctx, replacements, book, memo, renames, out.parent_path(),
                           nothing, tail, true, zoned_ahead > 0);
            continue;
          }
          CellDigest::Total digest = 0;
          output.stream(name, ZIP64_MEMBER, [&](io::ByteSource&, io::ByteSink& sink) {
            digest = parallel_sheet(sf, name, ctx, replacements, book, memo, renames,
                                    out.parent_path(), sink, tail);
          });
          if (options.digests) (*options.digests)[name] = CellDigest(digest).digest();
          continue;
        } catch (const std::system_error&) {
          raise_error(ErrorCode::WRITE_FAILED, container::reason::ZIP_WRITE);
        }
      }
      // The digest of the untouched cells, asked of a copy for its check, is
      // taken beside the rewrite, which is left with the decisions.
      std::optional<DigestBeside> beside;
      if (options.digests && !decide_only && pkg.size(name) >= kDigestBesideBytes &&
          platform::processor_count() > 1) {
        beside.emplace(ctx.zones ? &*ctx.zones : nullptr, kDigestHelpers);
      }
      CellDigest digest;
      OnCell on_cell = decide_only ? decide_handler(ctx, sf, replacements, memo)
                                   : sheet_handler(ctx, sf, replacements, book, memo,
                                                   beside ? nullptr : &digest, renames);
      const SeeSegment see = [&beside](std::string_view segment, const Cursor& start) {
        beside->add(segment, start);
      };
      output.stream(name, ZIP64_MEMBER, [&](io::ByteSource& input, io::ByteSink& sink) {
        scan_sheet(input, on_cell, sink, sf.cancel, tail, {}, beside ? see : nullptr);
      });
      if (beside) digest.merge(beside->total());
      if (options.digests && !decide_only) (*options.digests)[name] = digest.digest();
      continue;
    }
    if (auto stream = plan.streams.find(name); stream != plan.streams.end()) {
      output.stream(name, ZIP64_MEMBER, stream->second);
      continue;
    }
    if (decide_only) {
      // Of the rest, only the cleanups' edits may ask for fakes; the
      // workbook's own edits, the renames and the copies ask nothing.
      if (plan.has_edits(name)) (void)plan.apply(name, pkg.read(name));
      continue;
    }
    auto own = own_edits.find(name);
    // A member no relationship reaches may be no XML at all (an archiver's
    // fork named "._sheet1.xml"): it is renamed in only when its first bytes
    // open an XML text.
    const bool rename = renamable(name, pkg.info(name), renames) &&
                        (reached.contains(name) || opens_as_xml(pkg, name));
    if (own != own_edits.end() || plan.has_edits(name) || rename) {
      std::string data = pkg.read(name);
      if (own != own_edits.end()) data = own->second(data);
      data = plan.apply(name, std::move(data));
      // A part edited for another reason is renamed too, but never a link to
      // another workbook: its sheet names are that workbook's.
      if (renames && !is_external_part(name)) {
        data = renames->rewrite_xml(data, name == structure.workbook_part);
      }
      output.whole(name, data);
      continue;
    }
    output.stream(name, ZIP64_MEMBER, copy_stream);
  }

  if (held_back && !decide_only) {
    output.stream(*held_back, ZIP64_SHARED_STRINGS, [&](io::ByteSource& input, io::ByteSink& sink) {
      write_shared_strings(input, sink, book, *held_back);
    });
  }
  output.close();
  const CodeSet effects = plan.effects();
  return {effects.begin(), effects.end()};
}

}  // namespace morva::core::formats::sheets::xlsx
