// The XML layer over byte sources: the same events whatever the reads, a
// source's failure passed on after the events before it, the source released
// however the sequence ends, and every failure inside Expat raised as the
// documented error once Expat has returned.
#include "morva/core/formats/container/xml.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/io_faults.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::container {
namespace MORVA_TEST_FILE {

using morva::testing::CutSource;
using morva::testing::FailAtByteSource;

const std::string kDoc = "<r xmlns=\"urn:n\"><a k=\"v\">x<b/>y</a><a/><c><a>deep</a></c></r>";
const XmlEventFilter kAB{{"{urn:n}a", "{urn:n}b"}, true, true};

// Every pair as text; a start element's text may or may not be parsed yet, so
// only ends show it.
std::vector<std::string> describe(base::Pull<XmlItem>& events) {
  std::vector<std::string> got;
  while (auto item = events.next()) {
    got.push_back(item->event == XmlEvent::START
                      ? "s" + item->element->tag
                      : "e" + item->element->tag + item->element->text.value_or("-"));
  }
  return got;
}

// Records that the source it wraps was released.
class Tracked final : public io::ByteSource {
 public:
  Tracked(std::unique_ptr<io::ByteSource> inner, bool& released)
      : inner_(std::move(inner)), released_(released) {}
  ~Tracked() override { released_ = true; }
  std::string read(std::size_t n) override { return inner_->read(n); }

 private:
  std::unique_ptr<io::ByteSource> inner_;
  bool& released_;
};

struct Reads {
  std::size_t chunk;  // what the reader asks for
  std::size_t cap;    // what the source gives at most
};

class XmlEventsReads : public ::testing::TestWithParam<Reads> {};

TEST_P(XmlEventsReads, EventsDoNotDependOnHowTheBytesArrive) {
  auto whole = xml_events(std::make_unique<io::StringSource>(kDoc), "xl/p.xml", kAB, 4096);
  const std::vector<std::string> expected = describe(whole);
  ASSERT_EQ(expected.size(), 8u);
  auto events = xml_events(std::make_unique<CutSource>(kDoc, GetParam().cap), "xl/p.xml", kAB,
                           GetParam().chunk);
  EXPECT_EQ(describe(events), expected);
  EXPECT_FALSE(events.is_open());
}

INSTANTIATE_TEST_SUITE_P(ShortReads, XmlEventsReads,
                         ::testing::Values(Reads{1, 1}, Reads{2, 1}, Reads{7, 3}, Reads{64, 5},
                                           Reads{4096, 1}, Reads{4096, 4096}));

TEST(XmlEvents, AFaultAtByteNComesAfterTheEventsBeforeIt) {
  // The fault falls after the first <a> has ended: its pairs come first.
  const std::size_t fault = kDoc.find("<a/>");
  bool released = false;
  auto events = xml_events(
      std::make_unique<Tracked>(std::make_unique<FailAtByteSource>(kDoc, fault), released),
      "xl/p.xml", kAB, 4);
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    auto item = events.next();
    ASSERT_TRUE(item.has_value()) << i;
    got.push_back((item->event == XmlEvent::START ? "s" : "e") + item->element->tag);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"s{urn:n}a", "s{urn:n}b", "e{urn:n}b", "e{urn:n}a"}));
  EXPECT_MORVA_ERROR(events.next(), ErrorCode::FILE_CORRUPT, "read_failed");
  EXPECT_TRUE(released);
  EXPECT_FALSE(events.next().has_value());
}

TEST(XmlEvents, TheSourceIsReleasedWhenTheSequenceIsClosedOrDropped) {
  bool closed = false;
  auto events =
      xml_events(std::make_unique<Tracked>(std::make_unique<io::StringSource>(kDoc), closed),
                 "xl/p.xml", kAB, 1);
  ASSERT_TRUE(events.next().has_value());
  events.close();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(events.next().has_value());

  bool dropped = false;
  {
    auto other =
        xml_events(std::make_unique<Tracked>(std::make_unique<io::StringSource>(kDoc), dropped),
                   "xl/p.xml", kAB, 1);
    ASSERT_TRUE(other.next().has_value());
  }
  EXPECT_TRUE(dropped);
}

// Documents the parser refuses, whole or streamed. Depth and size bounds are
// enforced inside Expat's callbacks by throwing: the error must come out of
// XML_Parse's return, never through Expat (which would end the process).
struct Refused {
  const char* name;
  std::string doc;
};

class XmlRefused : public ::testing::TestWithParam<Refused> {};

XmlLimits small_limits() {
  XmlLimits small;
  small.max_depth = 8;
  small.max_retained = 64 * 1024;
  small.max_token = 16 * 1024;
  return small;
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_P(XmlRefused, IsBadXmlWithThePartsFolder) {
  const std::string& doc = GetParam().doc;
  EXPECT_MORVA_ERROR(parse_xml(doc, "xl/worksheets/sheet1.xml", small_limits()),
                     ErrorCode::FILE_CORRUPT, "bad_xml", "xl/worksheets");
  auto events = xml_events(std::make_unique<io::StringSource>(doc), "xl/worksheets/sheet1.xml",
                           {{"row"}, false, true}, 1024, small_limits());
  EXPECT_MORVA_ERROR(while (events.next()){}, ErrorCode::FILE_CORRUPT, "bad_xml", "xl/worksheets");
  EXPECT_FALSE(events.is_open());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlRefused,
    ::testing::Values(
        Refused{"not_well_formed", "<s><row></s>"}, Refused{"no_root", ""},
        Refused{"doctype", "<!DOCTYPE s [<!ENTITY e \"x\">]><s>&e;</s>"},
        Refused{"unknown_encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><s/>"},
        Refused{"too_deep", repeat("<d>", 9) + repeat("</d>", 9)},
        Refused{"retained_too_large",
                "<s>" + repeat("<other>" + std::string(100, 'x') + "</other>", 5000) + "</s>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlEvents, DetachedElementsDoNotAddUpButLongTokensAreBounded) {
  const auto run = [](const std::string& doc) {
    auto events = xml_events(std::make_unique<io::StringSource>(doc), "xl/worksheets/sheet1.xml",
                             {{"row"}, false, true}, 1024, small_limits());
    std::size_t rows = 0;
    while (events.next()) ++rows;
    return rows;
  };
  EXPECT_EQ(run("<s>" + repeat("<row>" + std::string(100, 'x') + "</row>", 5000) + "</s>"), 5000u);
  EXPECT_MORVA_ERROR(run("<s a=\"" + std::string(100000, 'v') + "\"/>"), ErrorCode::FILE_CORRUPT,
                     "bad_xml", "xl/worksheets");
  EXPECT_MORVA_ERROR(run("<s><!--" + std::string(100000, 'c') + "--></s>"), ErrorCode::FILE_CORRUPT,
                     "bad_xml", "xl/worksheets");
}

// Requested elements leave the tree when they end, wherever they stand among
// siblings that stay; how the bytes arrive changes nothing of what the
// consumer sees.
TEST_P(XmlEventsReads, OnlyRequestedElementsLeaveTheTree) {
  std::string doc = "<r xmlns=\"urn:n\"><keep i=\"0\"/>";
  for (int i = 1; i <= 40; ++i) {
    doc += i % 5 == 0 ? "<keep i=\"" + std::to_string(i) + "\"/>" : "<a><b/><a/></a>";
  }
  doc += "</r>";
  auto events = xml_events(std::make_unique<CutSource>(doc, GetParam().cap), "xl/p.xml",
                           {{"{urn:n}r", "{urn:n}a"}, true, true}, GetParam().chunk);
  std::size_t ends = 0;
  std::vector<std::string> kept;
  while (auto item = events.next()) {
    const Element& e = *item->element;
    if (item->event != XmlEvent::END) continue;
    if (e.tag == "{urn:n}r") {
      for (const auto& child : e.children()) kept.push_back(child->get("i"));
      continue;
    }
    ++ends;
    // An outer "a" keeps its "b" but no longer holds its inner "a".
    if (!e.children().empty()) {
      ASSERT_EQ(e.children().size(), 1u);
      EXPECT_EQ(e.children()[0]->tag, "{urn:n}b");
    }
  }
  EXPECT_EQ(ends, 64u);  // 32 outer and 32 inner "a"
  EXPECT_EQ(kept, (std::vector<std::string>{"0", "5", "10", "15", "20", "25", "30", "35", "40"}));
}

// A shared-strings part of 300,000 empty entries, as one was found in the
// field: every entry comes out, and none is left in the tree.
TEST(XmlEvents, StreamsAPartOfManyTinyEntries) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + main +
                    "\" count=\"300000\" uniqueCount=\"300000\">";
  doc += repeat("<si/>", 300000);
  doc += "</sst>";
  auto events = xml_events(std::make_unique<io::StringSource>(doc), "xl/sharedStrings.xml",
                           {{"{" + main + "}si", "{" + main + "}sst"}, false, true});
  std::size_t entries = 0;
  std::size_t left_in_tree = 1;
  std::string count;
  while (auto item = events.next()) {
    const Element& e = *item->element;
    if (e.tag == "{" + main + "}sst") {
      left_in_tree = e.children().size();
      count = e.get("count");
    } else {
      ++entries;
      EXPECT_TRUE(e.children().empty() && !e.text) << entries;
    }
  }
  EXPECT_EQ(entries, 300000u);
  EXPECT_EQ(count, "300000");
  EXPECT_EQ(left_in_tree, 0u);
}

TEST(ParseXml, ReadsSingleBytePagesThroughTheEncodingHook) {
  const auto root =
      parse_xml("<?xml version=\"1.0\" encoding=\"windows-1252\"?><s>\x80</s>", "xl/p.xml");
  EXPECT_EQ(root->text, "\xE2\x82\xAC");
}

// Element text escapes only what markup needs; attribute values keep quotes,
// tabs and line feeds; the spreadsheet escape covers what XML cannot carry.
TEST(XmlEscape, EachModeEscapesItsOwnSet) {
  constexpr XmlEscape kText{};
  constexpr XmlEscape kAttribute{.attribute = true};
  constexpr XmlEscape kXText{.xstring = true};
  constexpr XmlEscape kXAttribute{.attribute = true, .xstring = true};
  struct Case {
    std::string in;
    XmlEscape how;
    std::string out;
  };
  const Case cases[] = {
      {"a&b<c>d\"e'f\r", kText, "a&amp;b&lt;c&gt;d\"e'f&#13;"},
      {"_x0041_\x01\t\n\xff\xef\xbf\xbf", kText, "_x0041_\x01\t\n\xff\xef\xbf\xbf"},
      {"q\"\t\n\r", kAttribute, "q&quot;&#9;&#10;&#13;"},
      {"A&\"B'<>", kXAttribute, "A&amp;&quot;B'&lt;&gt;"},
      {"tab\there\nline\rcr\x02", kXAttribute, "tab&#9;here&#10;line_x000D_cr_x0002_"},
      {"q\"\t\n\r\x1f", kXText, "q\"\t\n_x000D__x001F_"},
      {"_x0041_ and _x41_ and _x004g_", kXText, "_x005F_x0041_ and _x41_ and _x004g_"},
      {"\xef\xbf\xbe\xef\xbf\xbf\xc3\xa9", kXText, "_xFFFE__xFFFF_\xc3\xa9"},
      {"a\xff"
       "b\xe2\x82",
       kXText,
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(xml_escape(c.in, c.how), c.out);
    std::string appended = "<";
    append_xml_escaped(appended, c.in, c.how);
    EXPECT_EQ(appended, "<" + c.out);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::container
