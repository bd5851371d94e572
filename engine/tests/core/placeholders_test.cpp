/*
 * Reads the built-in placeholder pictures back from their bytes and checks that they have the
 * expected size, structure and colour. The tests fetch them by file name, mostly through
 * picture(), so the lookup from extension to picture is used throughout. Small readers decode the
 * raster formats to a single RGB value, which is compared with GREY or, for JPEG, with its lossy
 * result. EMF, WMF, SVG and PDF are not drawn; their fields or text are compared directly. The
 * readers accept just the layout these pictures use and are no general decoders.
 */
#include "morva/core/placeholders.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morva::core {
namespace MORVA_TEST_FILE {

using Rgb = std::array<int, 3>;

// at() throws past the end, so a picture that is too short fails the test instead of being read
// out of bounds. The cast keeps bytes from 0x80 up positive where char is signed.
unsigned at8(std::string_view b, std::size_t i) {
  return static_cast<unsigned char>(b.at(i));
}
// Low byte first: 2C 01 gives 0x012C, or 300. The shift binds tighter than the OR, so no brackets
// are needed.
unsigned le16(std::string_view b, std::size_t i) {
  return at8(b, i) | at8(b, i + 1) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t i) {
  return le16(b, i) | le16(b, i + 2) << 16;
}
unsigned be16(std::string_view b, std::size_t i) {
  return at8(b, i) << 8 | at8(b, i + 1);
}
std::uint32_t be32(std::string_view b, std::size_t i) {
  return be16(b, i) << 16 | be16(b, i + 2);
}

// Builds a throwaway name such as "x.png". That string is gone on return, so the view must refer
// to stored bytes and not to the name.
std::string_view picture(const char* key) {
  return placeholder_for(std::string("x.") + key);
}

TEST(PlaceholdersTest, SizesAndTotal) {
  const std::pair<const char*, std::size_t> sizes[] = {
      {"png", 69},  {"jpeg", 631}, {"gif", 43},  {"bmp", 58},  {"tiff", 143},
      {"emf", 180}, {"wmf", 24},   {"svg", 132}, {"pdf", 452},
  };
  std::size_t total = 0;
  for (const auto& [key, size] : sizes) {
    EXPECT_EQ(picture(key).size(), size) << key;
    // Adds the real sizes rather than those in the table, so the total is checked on its own.
    total += picture(key).size();
  }
  EXPECT_EQ(total, 1732u);
  // The same shared bytes on every call.
  EXPECT_EQ(picture("png").data(), placeholder_for("a/b.png").data());
}

TEST(PlaceholdersTest, FileNamesToPictures) {
  struct Case {
    const char* name;
    const char* ext;
    const char* picture;
    bool known;
  };
  // Extensions are lower-cased and aliases merged, as with JPG, jpe and JFIF. Only the last path
  // part counts, so the dot in "xl.media/picture" is ignored, and a trailing dot gives an empty
  // extension. Anything unknown falls back to the PNG.
  const Case cases[] = {
      {"xl/media/image1.PNG", "png", "png", true},
      {"xl/media/photo.JPG", "jpeg", "jpeg", true},
      {"a.jpe", "jpeg", "jpeg", true},
      {"b.JFIF", "jpeg", "jpeg", true},
      {"scan.tif", "tiff", "tiff", true},
      {"old.dib", "bmp", "bmp", true},
      {"chart.emf", "emf", "emf", true},
      {"logo.wmf", "wmf", "wmf", true},
      {"icon.svg", "svg", "svg", true},
      {"doc.pdf", "pdf", "pdf", true},
      {"anim.gif", "gif", "gif", true},
      {"xl/media/image2.wdp", "wdp", "png", false},
      {"x.webp", "webp", "png", false},
      {"x.ico", "ico", "png", false},
      {"xl/media/picture", "", "png", false},
      {"xl.media/picture", "", "png", false},
      {"image.png.", "", "png", false},
      {"xl/media/.png", "png", "png", true},
      {"C:\\pics\\photo.gif", "gif", "gif", true},
      {"", "", "png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extension(c.name), c.ext);
    // The fallback has the same bytes as a real PNG match, so known() is what tells the two apart.
    EXPECT_EQ(known(c.name), c.known);
    EXPECT_EQ(placeholder_for(c.name), picture(c.picture));
  }
}

// ---- decoders, enough to read back what each placeholder draws ----------

Rgb decode_png(std::string_view png) {
  // The readers return a value, which rules out GoogleTest's fatal ASSERT macros; a failed check
  // is recorded and reading goes on.
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  std::vector<std::string> types;
  for (std::size_t pos = 8; pos < png.size();) {
    const std::uint32_t len = be32(png, pos);
    const std::string_view type = png.substr(pos + 4, 4);
    const std::string_view data = png.substr(pos + 8, len);
    const std::uint32_t crc = be32(png, pos + 8 + len);
    // The checksum covers the chunk type and data but not the length field, hence the start at pos
    // + 4 and the size len + 4.
    EXPECT_EQ(crc, ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + pos + 4), len + 4));
    types.emplace_back(type);
    if (type == "IHDR") {
      EXPECT_EQ(be32(data, 0), 1u);
      EXPECT_EQ(be32(data, 4), 1u);
      EXPECT_EQ(data.substr(8), std::string_view("\x08\x02\x00\x00\x00", 5));
    }
    if (type == "IDAT") idat += data;
    // Length, type and checksum take 4 bytes each around the data, so an empty chunk still
    // advances by 12.
    pos += 12 + len;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  unsigned char raw[16];
  // Goes in as the capacity of raw and comes back as the size written: one filter byte and three
  // colour bytes.
  uLongf raw_len = sizeof raw;
  EXPECT_EQ(::uncompress(raw, &raw_len, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  EXPECT_EQ(raw_len, 4u);
  EXPECT_EQ(raw[0], 0);  // filter none
  return {raw[1], raw[2], raw[3]};
}

Rgb decode_gif(std::string_view gif) {
  EXPECT_EQ(gif.substr(0, 6), "GIF87a");
  EXPECT_EQ(le16(gif, 6), 1u);
  EXPECT_EQ(le16(gif, 8), 1u);
  EXPECT_EQ(at8(gif, 10), 0x81u);
  const std::size_t table = 13;
  // The flag byte 0x81 announces a colour table of 4 entries of 3 bytes, so the image block starts
  // at 13 + 12 = 25.
  const std::size_t image = table + 12;
  EXPECT_EQ(at8(gif, image), 0x2Cu);
  EXPECT_EQ(at8(gif, image + 10), 8u);  // LZW minimum code size
  EXPECT_EQ(at8(gif, image + 11), 4u);  // one sub-block of 4 bytes
  // A minimum code size of 8 makes the codes 9 bits wide. Three of them take 27 bits, packed from
  // the low end, so one little-endian word holds them at shifts 0, 9 and 18.
  const std::uint32_t bits = le32(gif, image + 12);
  EXPECT_EQ(bits & 0x1FF, 256u);               // clear
  const unsigned index = (bits >> 9) & 0x1FF;  // the pixel
  EXPECT_EQ((bits >> 18) & 0x1FF, 257u);       // end of information
  EXPECT_EQ(at8(gif, image + 16), 0u);
  EXPECT_EQ(at8(gif, image + 17), 0x3Bu);
  return {static_cast<int>(at8(gif, table + 3 * index)),
          static_cast<int>(at8(gif, table + 3 * index + 1)),
          static_cast<int>(at8(gif, table + 3 * index + 2))};
}

Rgb decode_bmp(std::string_view bmp) {
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(bmp, 2), bmp.size());
  const std::uint32_t offset = le32(bmp, 10);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), 1u);
  EXPECT_EQ(le32(bmp, 22), 1u);
  EXPECT_EQ(le16(bmp, 28), 24u);
  EXPECT_EQ(le32(bmp, 30), 0u);
  EXPECT_EQ(le32(bmp, 38), 3780u);
  // Pixels are stored blue first, so the bytes are read backwards to give RGB.
  return {static_cast<int>(at8(bmp, offset + 2)), static_cast<int>(at8(bmp, offset + 1)),
          static_cast<int>(at8(bmp, offset))};
}

Rgb decode_tiff(std::string_view tiff) {
  EXPECT_EQ(tiff.substr(0, 4), std::string_view("II*\0", 4));
  const std::uint32_t ifd = le32(tiff, 4);
  const unsigned count = le16(tiff, ifd);
  EXPECT_EQ(count, 10u);
  std::map<unsigned, std::uint32_t> tags;
  unsigned previous = 0;
  for (unsigned i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the 2-byte count; the second one starts at ifd + 14.
    const std::size_t e = ifd + 2 + 12 * i;
    const unsigned tag = le16(tiff, e);
    EXPECT_GT(tag, previous);  // in tag order
    previous = tag;
    const unsigned type = le16(tiff, e + 2);
    // A single 16-bit value (type 3) sits in the first two bytes of the value field. Otherwise all
    // four bytes are read, as a value or as an offset.
    tags[tag] = (type == 3 && le32(tiff, e + 4) == 1) ? le16(tiff, e + 8) : le32(tiff, e + 8);
  }
  EXPECT_EQ(le32(tiff, ifd + 2 + 12 * count), 0u);
  // A tag that is absent reads as 0 through operator[] and so fails its check.
  EXPECT_EQ(tags[256], 1u);
  EXPECT_EQ(tags[257], 1u);
  // Three 16-bit depths need 6 bytes and do not fit in the entry, so tag 258 holds their offset.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(le16(tiff, tags[258] + 2 * i), 8u);
  EXPECT_EQ(tags[259], 1u);
  EXPECT_EQ(tags[262], 2u);
  EXPECT_EQ(tags[277], 3u);
  EXPECT_EQ(tags[279], 3u);
  const std::uint32_t strip = tags[273];
  return {static_cast<int>(at8(tiff, strip)), static_cast<int>(at8(tiff, strip + 1)),
          static_cast<int>(at8(tiff, strip + 2))};
}

// A baseline JPEG reader for flat blocks: reads the tables and frame, then
// decodes each block's DC and requires the end of block at once.
class JpegReader {
 public:
  // Keeps only a view, so the picture's bytes must outlive the reader.
  explicit JpegReader(std::string_view jpeg) : b_(jpeg) {}

  Rgb decode() {
    EXPECT_EQ(be16(b_, 0), 0xFFD8u);
    std::size_t pos = 2;
    std::vector<unsigned> order;
    while (pos < b_.size()) {
      const unsigned marker = be16(b_, pos);
      order.push_back(marker);
      const unsigned len = be16(b_, pos + 2);
      // The segment length counts its own two bytes but not the marker: the payload is len - 2
      // long and the next marker is at pos + 2 + len.
      const std::string_view seg = b_.substr(pos + 4, len - 2);
      if (marker == 0xFFE0) {
        EXPECT_EQ(seg.substr(0, 5), std::string_view("JFIF\0", 5));
        EXPECT_EQ(be16(seg, 5), 0x0101u);
        EXPECT_EQ(at8(seg, 7), 0u);
      } else if (marker == 0xFFDB) {
        const unsigned id = at8(seg, 0);
        for (int i = 0; i < 64; ++i) quant_[id][i] = static_cast<int>(at8(seg, 1 + i));
      } else if (marker == 0xFFC0) {
        EXPECT_EQ(at8(seg, 0), 8u);
        EXPECT_EQ(be16(seg, 1), 1u);
        EXPECT_EQ(be16(seg, 3), 1u);
        // The first component is sampled 2 by 2 and the others 1 by 1, which is why the scan holds
        // four luma blocks and then one block each of Cb and Cr.
        EXPECT_EQ(seg.substr(5), std::string_view("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10));
      } else if (marker == 0xFFC4) {
        const unsigned klass_id = at8(seg, 0);
        auto& table = tables_[klass_id];
        unsigned code = 0;
        std::size_t k = 17;
        for (int len = 1; len <= 16; ++len) {
          // Codes of one length are consecutive, and the next length continues from the doubled
          // code. With one code of length 2 and two of length 3 this gives 00, 010 and 011.
          for (unsigned i = 0; i < at8(seg, len); ++i) table[{len, code++}] = at8(seg, k++);
          code <<= 1;
        }
        EXPECT_EQ(k, seg.size());
      } else if (marker == 0xFFDA) {
        // Coded data follows this segment without marker segments of its own, so the walk has to
        // stop here.
        scan_ = pos + 2 + len;
        break;
      }
      pos += 2 + len;
    }
    EXPECT_EQ(order, (std::vector<unsigned>{0xFFE0, 0xFFDB, 0xFFDB, 0xFFC0, 0xFFC4, 0xFFC4, 0xFFC4,
                                            0xFFC4, 0xFFDA}));
    EXPECT_EQ(be16(b_, b_.size() - 2), 0xFFD9u);
    bit_pos_ = scan_ * 8;
    const int y_dc = block(0x00, 0x10);
    // The other three luma blocks repeat the first: a DC difference of 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(block(0x00, 0x10), 0);
    const int cb_dc = block(0x01, 0x11);
    const int cr_dc = block(0x01, 0x11);
    // In a flat block the DC coefficient is 8 times the level, and samples are stored shifted down
    // by 128. For example, DC values 90, 2 and 0 with steps 8 and 9 give y = 218, cb = 2.25 and cr
    // = 0, hence (218, 217, 222).
    const double y = y_dc * quant_[0][0] / 8.0 + 128;
    const double cb = cb_dc * quant_[1][0] / 8.0 + 128 - 128;
    const double cr = cr_dc * quant_[1][0] / 8.0 + 128 - 128;
    const auto clamp = [](double v) {
      return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    return {clamp(y + 1.402 * cr), clamp(y - 0.344136 * cb - 0.714136 * cr), clamp(y + 1.772 * cb)};
  }

  // Holds zeros until decode() has read the tables; entries stay in the zigzag order of the file.
  const std::array<std::array<int, 64>, 2>& quant() const { return quant_; }

 private:
  unsigned bit() {
    const std::size_t byte = bit_pos_ / 8;
    // A stuffed zero after 0xFF is not data.
    const unsigned v = (at8(b_, byte) >> (7 - bit_pos_ % 8)) & 1;
    ++bit_pos_;
    if (bit_pos_ % 8 == 0 && at8(b_, byte) == 0xFF) bit_pos_ += 8;
    return v;
  }
  unsigned symbol(unsigned table_id) {
    const auto& table = tables_.at(table_id);
    unsigned code = 0;
    for (int len = 1; len <= 16; ++len) {
      code = code << 1 | bit();
      // The length is part of the key, because 00 and 000 have the same number but are different
      // codes.
      if (auto it = table.find({len, code}); it != table.end()) return it->second;
    }
    ADD_FAILURE() << "bad Huffman code";
    return 0;
  }
  // Decodes one block; returns its DC difference.
  int block(unsigned dc_table, unsigned ac_table) {
    const unsigned category = symbol(dc_table);
    int diff = 0;
    if (category > 0) {
      unsigned v = 0;
      for (unsigned i = 0; i < category; ++i) v = v << 1 | bit();
      // A leading 0 bit marks a negative difference: in category 3, bits 101 give 5 and bits 010
      // give 2 - 8 + 1 = -5.
      diff =
          (v >> (category - 1)) ? static_cast<int>(v) : static_cast<int>(v) - (1 << category) + 1;
    }
    // End of block straight after the DC means that all AC coefficients are zero, so the block is
    // flat.
    EXPECT_EQ(symbol(ac_table), 0u) << "expected end of block";
    return diff;
  }

  std::string_view b_;
  std::array<std::array<int, 64>, 2> quant_{};
  // The outer key is the table's id byte, with 0x10 added for AC tables; the inner key is code
  // length and code.
  std::map<unsigned, std::map<std::pair<int, unsigned>, unsigned>> tables_;
  std::size_t scan_ = 0;
  std::size_t bit_pos_ = 0;
};

TEST(PlaceholdersTest, RasterPicturesDecodeToGrey) {
  const Rgb grey{GREY[0], GREY[1], GREY[2]};
  EXPECT_EQ(decode_png(picture("png")), grey);
  EXPECT_EQ(decode_gif(picture("gif")), grey);
  EXPECT_EQ(decode_bmp(picture("bmp")), grey);
  EXPECT_EQ(decode_tiff(picture("tiff")), grey);
  JpegReader jpeg(picture("jpeg"));
  // JPEG is lossy: red comes back as 218, one above the d9 (217) of the SVG fill.
  EXPECT_EQ(jpeg.decode(), (Rgb{218, 217, 222}));
  // Quality 75 tables, in zigzag order: the first entries of Annex K scaled.
  EXPECT_EQ(jpeg.quant()[0][0], 8);
  // Scaling to quality 75 halves the entries and rounds halves up: 11 becomes 6, 17 becomes 9 and
  // 99 becomes 50.
  EXPECT_EQ(jpeg.quant()[0][1], 6);
  EXPECT_EQ(jpeg.quant()[0][2], 6);
  EXPECT_EQ(jpeg.quant()[1][0], 9);
  EXPECT_EQ(jpeg.quant()[1][63], 50);
}

TEST(PlaceholdersTest, VectorPicturesFields) {
  const std::string_view emf = picture("emf");
  EXPECT_EQ(le32(emf, 0), 1u);
  EXPECT_EQ(le32(emf, 4), 88u);
  EXPECT_EQ(emf.substr(40, 4), " EMF");
  EXPECT_EQ(le32(emf, 48), 180u);
  EXPECT_EQ(le32(emf, 52), 6u);
  EXPECT_EQ(le16(emf, 56), 2u);
  // records: types and sizes chain to the end
  const std::pair<unsigned, unsigned> records[] = {{1, 88},  {39, 24}, {37, 12},
                                                   {37, 12}, {43, 24}, {14, 20}};
  // The record sizes must add up to the whole file: 88 + 24 + 12 + 12 + 24 + 20 = 180, the size
  // also stored in the header.
  std::size_t pos = 0;
  for (const auto& [type, size] : records) {
    EXPECT_EQ(le32(emf, pos), type);
    EXPECT_EQ(le32(emf, pos + 4), size);
    pos += size;
  }
  EXPECT_EQ(pos, emf.size());
  EXPECT_EQ(emf.substr(88 + 16, 4), std::string_view("\xD9\xD9\xDE\x00", 4));
  // 124 is 88 + 24 + 12, the start of the second type 37 record. The high bit selects a stock
  // object instead of one created in the file.
  EXPECT_EQ(le32(emf, 124 + 8), 0x80000008u);

  const std::string_view wmf = picture("wmf");
  EXPECT_EQ(le16(wmf, 0), 1u);
  EXPECT_EQ(le16(wmf, 2), 9u);
  EXPECT_EQ(le16(wmf, 4), 0x0300u);
  // WMF sizes count 16-bit words: 9 for the 18-byte header, 12 for the 24-byte file and 3 for its
  // one closing record.
  EXPECT_EQ(le32(wmf, 6), 12u);
  EXPECT_EQ(le32(wmf, 12), 3u);
  EXPECT_EQ(le32(wmf, 18), 3u);
  EXPECT_EQ(le16(wmf, 22), 0u);

  EXPECT_EQ(picture("svg"),
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 1 1">)"
            R"(<rect width="1" height="1" fill="#d9d9de"/></svg>)");
}

TEST(PlaceholdersTest, PdfCrossReferencesPointAtTheObjects) {
  const std::string pdf(picture("pdf"));
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  EXPECT_TRUE(pdf.ends_with("startxref\n289\n%%EOF\n"));
  // The "0 5" line keeps the search from stopping at "startxref". The table must start at 289, the
  // number given at the end of the file.
  const std::size_t xref = pdf.find("xref\n0 5\n");
  EXPECT_EQ(xref, 289u);
  const std::size_t expected[] = {9, 58, 115, 202};
  for (int i = 0; i < 4; ++i) {
    // Skips the 9 bytes of the table's heading and entry 0, which belongs to no object. Entries
    // are 20 bytes each, so object 1 is at 289 + 9 + 20 = 318.
    const std::string entry = pdf.substr(xref + 9 + 20 * (i + 1), 20);
    EXPECT_EQ(std::stoul(entry.substr(0, 10)), expected[i]);
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    EXPECT_EQ(pdf.substr(expected[i], 8), std::to_string(i + 1) + " 0 obj\n");
  }
  // The length of 37 runs up to the final f, without the line break before endstream. The colour
  // is 217/255 and 222/255 rounded to three places.
  EXPECT_NE(pdf.find("<< /Length 37 >>\nstream\n0.851 0.851 0.871 rg 0 0 100 100 re f\nendstream"),
            std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core
