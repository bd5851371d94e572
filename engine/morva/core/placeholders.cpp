#include "morva/core/placeholders.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "morva/base/text.hpp"

namespace morva::core {
namespace {

using Bytes = std::string;

void u8(Bytes& b, unsigned v) {
  b.push_back(static_cast<char>(v & 0xFF));
}
void le16(Bytes& b, unsigned v) {
  u8(b, v), u8(b, v >> 8);
}
void le32(Bytes& b, std::uint32_t v) {
  le16(b, v & 0xFFFF), le16(b, v >> 16);
}
void be16(Bytes& b, unsigned v) {
  u8(b, v >> 8), u8(b, v);
}
void be32(Bytes& b, std::uint32_t v) {
  be16(b, v >> 16), be16(b, v & 0xFFFF);
}
void text(Bytes& b, std::string_view s) {
  b.append(s);
}
void bytes(Bytes& b, std::initializer_list<unsigned> vs) {
  for (unsigned v : vs) u8(b, v);
}

// ---- PNG: signature, IHDR, one IDAT (zlib, default level), IEND ----------

void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  be32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type);
  body += data;
  out += body;
  be32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                               static_cast<uInt>(body.size()))));
}

Bytes make_png() {
  Bytes out;
  bytes(out, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  Bytes ihdr;
  be32(ihdr, 1);
  be32(ihdr, 1);
  bytes(ihdr, {8, 2, 0, 0, 0});  // depth 8, truecolour, deflate, no filter, no interlace
  png_chunk(out, "IHDR", ihdr);
  const unsigned char scanline[4] = {0, GREY[0], GREY[1], GREY[2]};
  unsigned char packed[64];
  uLongf packed_size = sizeof packed;
  ::compress2(packed, &packed_size, scanline, sizeof scanline, Z_DEFAULT_COMPRESSION);
  png_chunk(out, "IDAT", Bytes(reinterpret_cast<const char*>(packed), packed_size));
  png_chunk(out, "IEND", {});
  return out;
}

// ---- JPEG: baseline JFIF, one 4:2:0 MCU of a flat colour ------------------

constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ITU-T T.81 Annex K.1, natural order.
constexpr std::array<int, 64> kLumaQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChromaQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Annex K.3: code lengths (counts per length 1..16) and symbols.
struct HuffmanSpec {
  std::array<std::uint8_t, 16> counts;
  std::vector<std::uint8_t> symbols;
};

const HuffmanSpec kLumaDc{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec kChromaDc{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec kLumaAc{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const HuffmanSpec kChromaAc{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

// Quality 75: each value scaled by 50 %, at least 1.
int scaled(int base) {
  return std::max(1, (base * 50 + 50) / 100);
}

// The canonical code of `symbol` in a table: (code, length).
std::pair<unsigned, int> huffman_code(const HuffmanSpec& spec, std::uint8_t symbol) {
  unsigned code = 0;
  std::size_t k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < spec.counts[len - 1]; ++i, ++k, ++code)
      if (spec.symbols[k] == symbol) return {code, len};
    code <<= 1;
  }
  return {0, 0};
}

class BitWriter {
 public:
  void put(unsigned bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc_ = static_cast<unsigned>((acc_ << 1) | ((bits >> i) & 1));
      if (++n_ == 8) flush_byte();
    }
  }
  // Pads the last byte with one-bits.
  Bytes finish() {
    while (n_ != 0) put(1, 1);
    return std::move(out_);
  }

 private:
  void flush_byte() {
    u8(out_, acc_);
    if ((acc_ & 0xFF) == 0xFF) u8(out_, 0);  // byte stuffing
    acc_ = 0;
    n_ = 0;
  }
  Bytes out_;
  unsigned acc_ = 0;
  int n_ = 0;
};

// One block whose only coefficient is DC: the DC difference, then end of block.
void encode_flat_block(BitWriter& w, int diff, const HuffmanSpec& dc, const HuffmanSpec& ac) {
  int magnitude = diff < 0 ? -diff : diff;
  int category = 0;
  while (magnitude >> category) ++category;
  const auto [code, len] = huffman_code(dc, static_cast<std::uint8_t>(category));
  w.put(code, len);
  if (category > 0) {
    const unsigned extra =
        diff >= 0 ? static_cast<unsigned>(diff) : static_cast<unsigned>(diff + (1 << category) - 1);
    w.put(extra, category);
  }
  const auto [eob, eob_len] = huffman_code(ac, 0x00);
  w.put(eob, eob_len);
}

void jpeg_segment(Bytes& out, unsigned marker, const Bytes& body) {
  be16(out, marker);
  be16(out, static_cast<unsigned>(body.size() + 2));
  out += body;
}

void jpeg_quant(Bytes& out, int id, const std::array<int, 64>& base) {
  Bytes body;
  u8(body, static_cast<unsigned>(id));
  for (int i = 0; i < 64; ++i) u8(body, static_cast<unsigned>(scaled(base[kZigzag[i]])));
  jpeg_segment(out, 0xFFDB, body);
}

void jpeg_huffman(Bytes& out, unsigned klass_id, const HuffmanSpec& spec) {
  Bytes body;
  u8(body, klass_id);
  for (auto c : spec.counts) u8(body, c);
  for (auto s : spec.symbols) u8(body, s);
  jpeg_segment(out, 0xFFC4, body);
}

// The quantised DC of a flat 8x8 block of sample value v: the DCT's DC term
// of a flat block is 8 * (v - 128).
int flat_dc(double v, int q) {
  return static_cast<int>(std::lround(8.0 * (v - 128.0) / q));
}

Bytes make_jpeg() {
  Bytes out;
  be16(out, 0xFFD8);
  Bytes app0;
  text(app0, std::string_view("JFIF\0", 5));
  bytes(app0, {1, 1, 0});  // version 1.01, aspect ratio only
  be16(app0, 1);
  be16(app0, 1);
  bytes(app0, {0, 0});  // no thumbnail
  jpeg_segment(out, 0xFFE0, app0);
  jpeg_quant(out, 0, kLumaQuant);
  jpeg_quant(out, 1, kChromaQuant);
  Bytes sof;
  u8(sof, 8);
  be16(sof, 1);
  be16(sof, 1);
  bytes(sof, {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  jpeg_segment(out, 0xFFC0, sof);
  jpeg_huffman(out, 0x00, kLumaDc);
  jpeg_huffman(out, 0x10, kLumaAc);
  jpeg_huffman(out, 0x01, kChromaDc);
  jpeg_huffman(out, 0x11, kChromaAc);
  Bytes sos;
  bytes(sos, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
  jpeg_segment(out, 0xFFDA, sos);

  // JFIF colour conversion. Samples are rounded as the common encoder rounds
  // them: luma to nearest, chroma half down (its offset is "one half minus 1").
  const double r = GREY[0], g = GREY[1], b = GREY[2];
  const double y = std::lround(0.299 * r + 0.587 * g + 0.114 * b);
  const double cb = std::ceil(-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0 - 0.5);
  const double cr = std::ceil(0.5 * r - 0.418688 * g - 0.081312 * b + 128.0 - 0.5);
  const int y_dc = flat_dc(y, scaled(kLumaQuant[0]));
  BitWriter w;
  // Four luma blocks (the 16x16 MCU, all one colour): DC is coded as the
  // difference to the previous block's.
  encode_flat_block(w, y_dc, kLumaDc, kLumaAc);
  for (int i = 0; i < 3; ++i) encode_flat_block(w, 0, kLumaDc, kLumaAc);
  encode_flat_block(w, flat_dc(cb, scaled(kChromaQuant[0])), kChromaDc, kChromaAc);
  encode_flat_block(w, flat_dc(cr, scaled(kChromaQuant[0])), kChromaDc, kChromaAc);
  out += w.finish();
  be16(out, 0xFFD9);
  return out;
}

// ---- GIF87a: 1x1, four-entry global table, LZW codes clear, 0, end --------

Bytes make_gif() {
  Bytes out;
  text(out, "GIF87a");
  le16(out, 1);
  le16(out, 1);
  bytes(out, {0x81, 0, 0});
  bytes(out, {GREY[0], GREY[1], GREY[2], 0, 0, 0, 0, 0, 0, 0, 0, 0});
  u8(out, 0x2C);
  le16(out, 0);
  le16(out, 0);
  le16(out, 1);
  le16(out, 1);
  u8(out, 0);
  u8(out, 8);  // LZW minimum code size
  // 9-bit codes 256 (clear), 0, 257 (end), least significant bit first.
  const std::uint32_t packed = 256u | (0u << 9) | (257u << 18);
  u8(out, 4);
  le32(out, packed);
  u8(out, 0);
  u8(out, 0x3B);
  return out;
}

// ---- BMP: 24-bit, one bottom-up row padded to 4 bytes ---------------------

Bytes make_bmp() {
  Bytes out;
  text(out, "BM");
  le32(out, 58);
  le16(out, 0);
  le16(out, 0);
  le32(out, 54);
  le32(out, 40);
  le32(out, 1);
  le32(out, 1);
  le16(out, 1);
  le16(out, 24);
  le32(out, 0);
  le32(out, 4);
  le32(out, 3780);
  le32(out, 3780);
  le32(out, 0);
  le32(out, 0);
  bytes(out, {GREY[2], GREY[1], GREY[0], 0});
  return out;
}

// ---- TIFF: little-endian, one directory of ten entries, one RGB strip -----

Bytes make_tiff() {
  constexpr unsigned kShort = 3, kLong = 4;
  Bytes out;
  text(out, "II");
  le16(out, 42);
  le32(out, 8);
  le16(out, 10);
  const auto entry = [&out](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    le16(out, tag);
    le16(out, type);
    le32(out, count);
    if (type == kShort && count == 1) {
      le16(out, value);
      le16(out, 0);
    } else {
      le32(out, value);
    }
  };
  entry(256, kLong, 1, 1);     // ImageWidth
  entry(257, kLong, 1, 1);     // ImageLength
  entry(258, kShort, 3, 134);  // BitsPerSample, at offset 134
  entry(259, kShort, 1, 1);    // no compression
  entry(262, kShort, 1, 2);    // RGB
  entry(273, kLong, 1, 140);   // StripOffsets
  entry(277, kShort, 1, 3);    // SamplesPerPixel
  entry(278, kLong, 1, 1);     // RowsPerStrip
  entry(279, kLong, 1, 3);     // StripByteCounts
  entry(284, kShort, 1, 1);    // chunky
  le32(out, 0);
  le16(out, 8);
  le16(out, 8);
  le16(out, 8);
  bytes(out, {GREY[0], GREY[1], GREY[2]});
  return out;
}

// ---- EMF: header, solid grey brush, null pen, one rectangle, end ----------

Bytes make_emf() {
  Bytes records;
  // create solid brush
  le32(records, 39);
  le32(records, 24);
  le32(records, 1);
  le32(records, 0);
  le32(records, GREY[0] + GREY[1] * 256u + GREY[2] * 65536u);
  le32(records, 0);
  // select the brush, then the stock null pen
  for (std::uint32_t object : {1u, 0x80000008u}) {
    le32(records, 37);
    le32(records, 12);
    le32(records, object);
  }
  // rectangle
  le32(records, 43);
  le32(records, 24);
  for (std::uint32_t v : {0u, 0u, 100u, 100u}) le32(records, v);
  // end of file
  le32(records, 14);
  le32(records, 20);
  le32(records, 0);
  le32(records, 16);
  le32(records, 20);

  Bytes out;
  le32(out, 1);
  le32(out, 88);
  for (std::uint32_t v : {0u, 0u, 100u, 100u}) le32(out, v);    // bounds
  for (std::uint32_t v : {0u, 0u, 2645u, 2645u}) le32(out, v);  // frame, 0.01 mm
  le32(out, 0x464D4520);
  le32(out, 0x00010000);
  le32(out, static_cast<std::uint32_t>(88 + records.size()));
  le32(out, 6);
  le16(out, 2);
  le16(out, 0);
  le32(out, 0);
  le32(out, 0);
  le32(out, 0);
  le32(out, 1920);
  le32(out, 1080);
  le32(out, 508);
  le32(out, 286);
  out += records;
  return out;
}

// ---- WMF: header and end-of-file record only --------------------------------

Bytes make_wmf() {
  Bytes out;
  le16(out, 1);
  le16(out, 9);
  le16(out, 0x0300);
  le32(out, (18 + 6) / 2);
  le16(out, 0);
  le32(out, 3);
  le16(out, 0);
  le32(out, 3);
  le16(out, 0);
  return out;
}

Bytes make_svg() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 1 1">)"
         R"(<rect width="1" height="1" fill="#d9d9de"/></svg>)";
}

// ---- PDF: one 100 x 100 page filled with grey, computed cross references --

std::string three_decimals(int component) {
  const int thousandths = static_cast<int>(std::lround(component * 1000.0 / 255.0));
  std::string s = std::to_string(thousandths / 1000) + ".";
  const std::string frac = std::to_string(thousandths % 1000);
  s.append(3 - frac.size(), '0');
  s += frac;
  return s;
}

Bytes make_pdf() {
  const std::string content = three_decimals(GREY[0]) + " " + three_decimals(GREY[1]) + " " +
                              three_decimals(GREY[2]) + " rg 0 0 100 100 re f";
  const std::string bodies[4] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  Bytes out = "%PDF-1.4\n";
  std::size_t offsets[4];
  for (int i = 0; i < 4; ++i) {
    offsets[i] = out.size();
    out += std::to_string(i + 1);
    out += " 0 obj\n";
    out += bodies[i];
    out += "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    const std::string digits = std::to_string(offset);
    out.append(10 - digits.size(), '0');
    out += digits;
    out += " 00000 n \n";
  }
  out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n";
  out += std::to_string(xref);
  out += "\n%%EOF\n";
  return out;
}

struct Picture {
  std::string_view key;
  Bytes bytes;
};

const std::array<Picture, 9>& pictures() {
  static const std::array<Picture, 9> table = {{
      {"png", make_png()},
      {"jpeg", make_jpeg()},
      {"gif", make_gif()},
      {"bmp", make_bmp()},
      {"tiff", make_tiff()},
      {"emf", make_emf()},
      {"wmf", make_wmf()},
      {"svg", make_svg()},
      {"pdf", make_pdf()},
  }};
  return table;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases = {{
    {"jpg", "jpeg"},
    {"jpe", "jpeg"},
    {"jfif", "jpeg"},
    {"tif", "tiff"},
    {"dib", "bmp"},
}};

const Picture* find_picture(std::string_view key) {
  for (const auto& p : pictures())
    if (p.key == key) return &p;
  return nullptr;
}

}  // namespace

std::string extension(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = base::lower(base.substr(dot + 1));
  for (const auto& [alias, key] : kAliases)
    if (ext == alias) return std::string(key);
  return ext;
}

std::string_view placeholder_for(std::string_view name) {
  const Picture* p = find_picture(extension(name));
  return p != nullptr ? std::string_view(p->bytes) : std::string_view(pictures()[0].bytes);
}

bool known(std::string_view name) {
  return find_picture(extension(name)) != nullptr;
}

}  // namespace morva::core
