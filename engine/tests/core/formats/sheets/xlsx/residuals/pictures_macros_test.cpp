#include "morva/core/formats/sheets/xlsx/residuals/pictures_macros.hpp"

#include <gtest/gtest.h>

#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/placeholders.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

struct Case {
  const char* name;
  std::function<std::string(std::string_view)> clean;
  std::string in;
  std::string out;  // empty: byte-identical
};

class PictureMacroEdit : public ::testing::TestWithParam<Case> {};

TEST_P(PictureMacroEdit, ChangesOnlyWhatItCleans) {
  const Case& c = GetParam();
  EXPECT_EQ(c.clean(c.in), c.out.empty() ? c.in : c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, PictureMacroEdit,
    ::testing::Values(
        Case{"picture_named_after_its_id", clean_picture_text,
             "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"4\" name=\"rossi.jpg\" descr=\"Mario\" "
             "title=\"t\"><a:hlinkClick r:id=\"rId9\"/></xdr:cNvPr></xdr:nvPicPr>"
             "<xdr:cNvPr id=\"5\" name=\"second\"/></xdr:pic>",
             "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"4\" name=\"Picture 4\"><a:hlinkClick "
             "r:id=\"rId9\"/></xdr:cNvPr></xdr:nvPicPr><xdr:cNvPr id=\"5\" name=\"second\"/>"
             "</xdr:pic>"},
        Case{"picture_without_name_or_id", clean_picture_text,
             "<pic><cNvPr hidden=\"1\" descr=\"x\"/></pic><pic><cNvPr id=\"7\"/></pic>",
             "<pic><cNvPr hidden=\"1\" name=\"Picture \"/></pic><pic><cNvPr id=\"7\" "
             "name=\"Picture 7\"/></pic>"},
        Case{"shapes_keep_their_texts", clean_picture_text,
             "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"2\" name=\"Rossi\" descr=\"d\"/></xdr:nvSpPr>"
             "</xdr:sp>",
             ""},
        Case{"vml_titles", clean_vml_pictures,
             "<v:shape><v:imagedata o:relid=\"rId1\" o:title=\"rossi\"/><v:imagedata title=\"a\" "
             "src=\"b\"></v:imagedata><v:imagedata x:title=\"c\"/></v:shape>",
             "<v:shape><v:imagedata o:relid=\"rId1\"/><v:imagedata src=\"b\"></v:imagedata>"
             "<v:imagedata x:title=\"c\"/></v:shape>"},
        Case{"macro_rels", clean_macro_rels,
             "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId9\" "
             "Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
             "Target=\"vbaProject.bin\"/><Relationship Id=\"rId1\" Type=\"http://x/"
             "vbaProjectSignatureAgile\" Target=\"s.bin\"/></Relationships>",
             "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        Case{"macro_links", clean_macro_links,
             "<xdr:sp macro=\"[0]!Run\" textlink=\"\"><x:ClientData><x:FmlaMacro>[0]!Go"
             "</x:FmlaMacro><x:FmlaMacroX/></x:ClientData><formControlPr fmlaMacro=\"Go\" "
             "fmlaLink=\"$A$1\"/></xdr:sp>",
             "<xdr:sp textlink=\"\"><x:ClientData><x:FmlaMacroX/></x:ClientData><formControlPr "
             "fmlaLink=\"$A$1\"/></xdr:sp>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MacroPartTest, RecognisesTheProjectItsSignaturesAndFormsData) {
  for (const char* name : {"xl/vbaProject.bin", "XL/VBAPROJECT.BIN", "xl/vbaProjectSignature.bin",
                           "xl/vbaProjectSignatureAgile.bin", "xl/_rels/vbaProject.bin.rels",
                           "xl/vbaData.xml", "vbaproject.bin"}) {
    EXPECT_TRUE(is_macro_part(name)) << name;
  }
  for (const char* name : {"xl/workbook.xml", "xl/printerSettings/printerSettings1.bin",
                           "xl/_rels/workbook.xml.rels", "xl/myvbaProject.bin"}) {
    EXPECT_FALSE(is_macro_part(name)) << name;
  }
}

TEST(PictureStreamTest, WritesTheNeutralPictureWithoutReading) {
  for (const char* name : {"xl/media/image1.JPG", "xl/media/image2.emf", "xl/media/image3"}) {
    std::string out;
    io::StringSink sink(out);
    // A source that fails if read: the picture it replaces is never decoded.
    struct Unreadable final : io::ByteSource {
      std::string read(std::size_t) override { throw std::logic_error("read"); }
    } input;
    picture_stream(name)(input, sink);
    EXPECT_EQ(out, placeholder_for(name)) << name;
    EXPECT_LT(out.size(), 1024u);
  }
}

TEST(ContentTypesWithoutMacrosTest, MainTypeDroppedOverridesAndBinParts) {
  const std::string in =
      "<Types xmlns=\"t\"><Default Extension=\"bin\" "
      "ContentType=\"application/vnd.ms-office.vbaProject\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/><override "
      "partname=\"/XL/vbaProjectSignature.bin\" ContentType=\"application/"
      "vnd.ms-office.vbaProjectSignature\"/><Override PartName=\"/xl/embeddings/oleObject1.bin\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.oleObject\"/></Types>";
  const Edit edit =
      content_types_without_macros({"xl/vbaProject.bin", "xl/vbaProjectSignature.bin"},
                                   {"xl/workbook.xml", "xl/printerSettings/printerSettings1.bin",
                                    "xl/embeddings/oleObject1.bin", "xl/embeddings/other.BIN"});
  EXPECT_EQ(edit(in),
            "<Types xmlns=\"t\"><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
            "PartName=\"/xl/embeddings/oleObject1.bin\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.oleObject\"/><Override "
            "PartName=\"/xl/printerSettings/printerSettings1.bin\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/><Override "
            "PartName=\"/xl/embeddings/other.BIN\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.oleObject\"/></Types>");

  // A "bin" default of another type stays, and no override is added.
  const std::string printer =
      "<Types><Default Extension=\"bin\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/><Override "
      "PartName=\"/xl/workbook.xml\" ContentType=\"application/"
      "vnd.ms-excel.sheet.macroEnabled.main+xml\"/></Types>";
  const std::string out = content_types_without_macros({}, {"xl/x.bin"})(printer);
  EXPECT_NE(out.find("Extension=\"bin\""), std::string::npos);
  EXPECT_EQ(out.find("xl/x.bin"), std::string::npos);
  EXPECT_NE(out.find(PLAIN_WORKBOOK), std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
