#include "cipher/password_digests.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

Text Bytes(std::initializer_list<uint8_t> bytes) { return MakeText(std::string(bytes.begin(), bytes.end())); }

TEST(DigestTable, StandardPolynomialGivesTheCrc32Table) {
  std::array<uint32_t, 256> table;
  DigestTable(0xEDB88320u, table);
  const auto* reference = get_crc_table();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], reference[i]) << "entry " << i;
}

// Entry 80h shifts its single bit out on the eighth round, leaving the
// polynomial itself; entry 0 never meets it.
TEST(DigestTable, AnyPolynomialLandsAtEntry80h) {
  for (uint32_t polynomial : {0x1F97D0u, 0xD920FC0Au, 0xFFFFFFFFu}) {
    std::array<uint32_t, 256> table;
    DigestTable(polynomial, table);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[0x80], polynomial);
  }
}

TEST(DigestPolynomial, ReadsMissingBytesAsZero) {
  // Empty: both factors of the product and the final multiplier read 0.
  EXPECT_EQ(DigestPolynomial(MakeText("")), 0u);
  // "0": ((48 ^ 48) + 1 * 207) * 1000 + 48, times (length 1 OR missing 0) * 10.
  EXPECT_EQ(DigestPolynomial(MakeText("0")), 2070480u);
}

// Bytes beyond digits make the products of two bytes exceed 32767, where
// they are read as negative 16-bit numbers.
TEST(DigestPolynomial, ReadsLargeProductsAsNegative) {
  // FFh 00h: (255 + (255 * 255 - 65536)) * 1000 + 255, times 255 * 10.
  EXPECT_EQ(DigestPolynomial(Bytes({0xFF, 0x00})), 0xD920FC0Au);
  // Two hundred FFh: positions from 129 on give products above 32767.
  const Text ones = MakeText(std::string(200, '\xFF'));
  EXPECT_EQ(DigestPolynomial(ones), 0x3DD8C128u);
  EXPECT_EQ(CheckDigest(ones), 0xC4858337u);
  EXPECT_EQ(SeedDigest(ones), 0xBE77u);
}

TEST(Digests, EmptyPasswordGivesZeroes) {
  EXPECT_EQ(SeedDigest(MakeText("")), 0u);
  EXPECT_EQ(CheckDigest(MakeText("")), 0u);
}

// The length is OR-ed in and XOR-ed out again, so its bits are always clear;
// the others are not (the clearing must be selective).
TEST(CheckDigest, ClearsTheBitsOfTheLength) {
  uint32_t seenLength1 = 0, seenLength2 = 0;
  for (int c = 0; c < 256; ++c) {
    const uint32_t one = CheckDigest(Bytes({uint8_t(c)}));
    EXPECT_EQ(one & 1u, 0u) << c;
    seenLength1 |= one;
    for (uint8_t other : {uint8_t('0'), uint8_t('9'), uint8_t(0xFF)}) {
      for (const Text& two : {Bytes({uint8_t(c), other}), Bytes({other, uint8_t(c)})}) {
        const uint32_t digest = CheckDigest(two);
        EXPECT_EQ(digest & 2u, 0u) << c;
        seenLength2 |= digest;
      }
    }
  }
  EXPECT_EQ(seenLength1, 0xFFFFFFFEu);
  EXPECT_EQ(seenLength2, 0xFFFFFFFDu);
}

struct DigestRow {
  std::string Password;
  uint32_t Check;
  uint32_t Seed;
  std::string Trailer;  // the eight bytes in hexadecimal, as the table shows them
};

// The digests of every password the field can yield are a table of
// docs/FORMAT.md, checked once by hand and against an independent
// implementation. A change in a digest makes files unreadable.
std::vector<DigestRow> DocumentedDigests() {
  std::ifstream doc(VAULTIX_FORMAT_DOC);
  const std::regex row(R"re(\| "([0-9]*)" \| ([0-9A-F]{8})h \| ([0-9A-F]{4})h \| `([0-9A-F ]+)` \|)re");
  std::vector<DigestRow> rows;
  bool inTable = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.starts_with("#")) inTable = line == "### The digests of every password of the field";
    std::smatch m;
    if (inTable && std::regex_match(line, m, row)) {
      rows.push_back({m[1], uint32_t(std::stoul(m[2], nullptr, 16)), uint32_t(std::stoul(m[3], nullptr, 16)), m[4]});
    }
  }
  return rows;
}

std::string TrailerHex(uint32_t check) {
  char hex[40];
  std::snprintf(hex, sizeof hex, "03 56 58 37 %02X %02X %02X %02X", check & 0xFF, (check >> 8) & 0xFF,
                (check >> 16) & 0xFF, check >> 24);
  return hex;
}

TEST(Digests, AllPasswordsOfTheFieldAsDocumented) {
  const std::vector<DigestRow> rows = DocumentedDigests();
  std::set<std::string> expected = {""};
  for (int n = 0; n < 10; ++n) expected.insert(std::to_string(n));
  for (int n = 0; n < 100; ++n) expected.insert(std::string{char('0' + n / 10), char('0' + n % 10)});
  std::set<std::string> documented;
  for (const DigestRow& row : rows) {
    EXPECT_TRUE(documented.insert(row.Password).second) << "twice: \"" << row.Password << '"';
    const Text password = MakeText(row.Password);
    EXPECT_EQ(CheckDigest(password), row.Check) << '"' << row.Password << '"';
    EXPECT_EQ(SeedDigest(password), row.Seed) << '"' << row.Password << '"';
    EXPECT_EQ(TrailerHex(row.Check), row.Trailer) << '"' << row.Password << '"';
  }
  EXPECT_EQ(documented, expected);
}

}  // namespace
