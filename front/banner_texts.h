#pragma once
// The banner texts, stored scrambled and made readable just before they are
// shown. Each character is stored XORed with one draw of the shared generator
// from the text's own seed; scrambling and descrambling are the same step.

#include <cstdint>

#include "text/text.h"

constexpr uint32_t SeedOpening1 = 0x5A17C3E9;
constexpr uint32_t SeedOpening2 = 0x2B8D4F61;
constexpr uint32_t SeedFileBanner = 0x71E0A5D3;

/// The six texts, scrambled until their first Descramble (generated at build time).
extern Text OpeningLine1;
extern Text OpeningLine2;
extern Text RefusalText;
extern Text BannerLineA;
extern Text BannerLineB;
extern Text BannerLineC;

/// Gives the six texts their start values, scrambled as built (a run
/// descrambles them in place). Defined with them, in the generated source.
void ResetBannerTexts();

/// XORs each character of `text` with the next RandomBelow(255) draw of the
/// generator as it stands.
void XorWithDraws(Text& text);

/// Descrambles (or scrambles) `text` in place with `seed`; GeneratorSeed is
/// left as it was found.
void Descramble(Text& text, uint32_t seed);
