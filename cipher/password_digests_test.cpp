#include "cipher/password_digests.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

Text Bytes(std::initializer_list<uint8_t> bytes) {
  return MakeText(std::string(bytes.begin(), bytes.end()));
}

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
  const char* Password;
  uint32_t Check;
  uint32_t Seed;
};

// Regression fixture: the digests of every password the field can yield,
// computed once by this implementation after checking it by hand and against
// an independent implementation. A change here makes files unreadable.
const DigestRow AllPasswords[] = {
    {"", 0x00000000u, 0x0000u}, {"0", 0xFF065EB8u, 0x5701u}, {"1", 0xFF15833Eu, 0x5001u},
    {"2", 0xFF140474u, 0x6501u}, {"3", 0xFF1A3228u, 0x5E01u}, {"4", 0xFF02F4F6u, 0x7301u},
    {"5", 0xFF01501Eu, 0x6C01u}, {"6", 0xFF22BABCu, 0x8101u}, {"7", 0xFF67309Au, 0x7A01u},
    {"8", 0xFFE11762u, 0x8F01u}, {"9", 0xFFFD5242u, 0x8801u}, {"00", 0xE45E2D8Du, 0x5F58u},
    {"01", 0xE86945B0u, 0x6658u}, {"02", 0xD060E761u, 0x5158u}, {"03", 0xCBB3FDC0u, 0x5858u},
    {"04", 0xE418431Cu, 0x7B58u}, {"05", 0xE5CA2A98u, 0x8258u}, {"06", 0xC585F70Cu, 0x6D58u},
    {"07", 0xEA2DAD85u, 0x7458u}, {"08", 0xD15626EDu, 0x9758u}, {"09", 0xD029E6B5u, 0x9E58u},
    {"10", 0xD975D418u, 0x5F51u}, {"11", 0xE65CE135u, 0x6651u}, {"12", 0xF8023B41u, 0x5151u},
    {"13", 0xFA1A5211u, 0x5851u}, {"14", 0xFD67CB09u, 0x7B51u}, {"15", 0xD2C98AA1u, 0x8251u},
    {"16", 0x84030599u, 0x6D51u}, {"17", 0x82DF7C65u, 0x7451u}, {"18", 0x924FF528u, 0x9751u},
    {"19", 0x8C166EC1u, 0x9E51u}, {"20", 0xD5E9D74Du, 0x5F66u}, {"21", 0xCC8617A8u, 0x6666u},
    {"22", 0xD4FA37B9u, 0x5166u}, {"23", 0xF1C026E5u, 0x5866u}, {"24", 0xD6664A70u, 0x7B66u},
    {"25", 0xD328D6DDu, 0x8266u}, {"26", 0xF3353214u, 0x6D66u}, {"27", 0xB51E9F4Du, 0x7466u},
    {"28", 0xE7D586ACu, 0x9766u}, {"29", 0xBD9A01ADu, 0x9E66u}, {"30", 0xE45A0294u, 0x5F5Fu},
    {"31", 0xC7D36711u, 0x665Fu}, {"32", 0xC4442785u, 0x515Fu}, {"33", 0xF3F28AE4u, 0x585Fu},
    {"34", 0xE123BBADu, 0x7B5Fu}, {"35", 0xAAABE2FDu, 0x825Fu}, {"36", 0xD1C1BED4u, 0x6D5Fu},
    {"37", 0xE65D787Du, 0x745Fu}, {"38", 0x84EB69F4u, 0x975Fu}, {"39", 0xE9D8E424u, 0x9E5Fu},
    {"40", 0xE1B94888u, 0x5F74u}, {"41", 0x8B1C0F05u, 0x6674u}, {"42", 0xCE94E0F9u, 0x5174u},
    {"43", 0x9B9BB3D9u, 0x5874u}, {"44", 0xFA71AD3Cu, 0x7B74u}, {"45", 0xD2A57889u, 0x8274u},
    {"46", 0x97E11FACu, 0x6D74u}, {"47", 0xC8B12415u, 0x7474u}, {"48", 0xD5612ED4u, 0x9774u},
    {"49", 0xF12576CCu, 0x9E74u}, {"50", 0x9B201835u, 0x5F6Du}, {"51", 0xD8184E15u, 0x666Du},
    {"52", 0x82BB38FCu, 0x516Du}, {"53", 0xAC7DEDCDu, 0x586Du}, {"54", 0xB79A2831u, 0x7B6Du},
    {"55", 0x9BB126A5u, 0x826Du}, {"56", 0xBD33F641u, 0x6D6Du}, {"57", 0xE609B659u, 0x746Du},
    {"58", 0x8B0AE6D1u, 0x976Du}, {"59", 0xE07B7898u, 0x9E6Du}, {"60", 0xC4B28AB4u, 0x5F82u},
    {"61", 0xA702B8BDu, 0x6682u}, {"62", 0xFA6F9D55u, 0x5182u}, {"63", 0xDEE4D799u, 0x5882u},
    {"64", 0xFA768EF5u, 0x7B82u}, {"65", 0xE2130091u, 0x8282u}, {"66", 0xA880DE0Cu, 0x6D82u},
    {"67", 0x945E2CADu, 0x7482u}, {"68", 0x09CEC60Cu, 0x9782u}, {"69", 0xD817877Cu, 0x9E82u},
    {"70", 0xD3F730F1u, 0x5F7Bu}, {"71", 0xDCC867D8u, 0x667Bu}, {"72", 0xB36204E4u, 0x517Bu},
    {"73", 0xE34A568Du, 0x587Bu}, {"74", 0xA3FF784Du, 0x7B7Bu}, {"75", 0x92E62B44u, 0x827Bu},
    {"76", 0x98429CA9u, 0x6D7Bu}, {"77", 0xADAA05C9u, 0x747Bu}, {"78", 0x44395F61u, 0x977Bu},
    {"79", 0xF0C6F4D1u, 0x9E7Bu}, {"80", 0xF060E7C8u, 0x5F90u}, {"81", 0x4913C39Du, 0x6690u},
    {"82", 0x8B821F9Du, 0x5190u}, {"83", 0xDD86A219u, 0x5890u}, {"84", 0x8A4E949Du, 0x7B90u},
    {"85", 0x76F5DD48u, 0x8290u}, {"86", 0x332DE9A5u, 0x6D90u}, {"87", 0x2A1D5EF0u, 0x7490u},
    {"88", 0x863D31FCu, 0x9790u}, {"89", 0x9E83DDCDu, 0x9E90u}, {"90", 0x4990F5E8u, 0x5F89u},
    {"91", 0x52C1C630u, 0x6689u}, {"92", 0x82699F48u, 0x5189u}, {"93", 0x948F8E8Du, 0x5889u},
    {"94", 0xE78F6525u, 0x7B89u}, {"95", 0xB0854A20u, 0x8289u}, {"96", 0xA81AD378u, 0x6D89u},
    {"97", 0xEB355F91u, 0x7489u}, {"98", 0x1D7D055Du, 0x9789u}, {"99", 0xDD63F9E1u, 0x9E89u},
};

TEST(Digests, AllPasswordsOfTheField) {
  static_assert(std::size(AllPasswords) == 111);
  for (const DigestRow& row : AllPasswords) {
    const Text password = MakeText(row.Password);
    EXPECT_EQ(CheckDigest(password), row.Check) << '"' << row.Password << '"';
    EXPECT_EQ(SeedDigest(password), row.Seed) << '"' << row.Password << '"';
  }
}

}  // namespace
