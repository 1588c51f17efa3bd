/*
 * XORs a text in place with draws of the shared generator, which Descramble reseeds and then
 * restores.
 */
#include "front/banner_texts.h"

#include "cipher/shared_generator.h"

void XorWithDraws(Text& text) {
  for (int i = 0; i < text.Length; ++i) text.Chars[i] ^= static_cast<uint8_t>(RandomBelow(255));
}

void Descramble(Text& text, uint32_t seed) {
  const uint32_t saved = GeneratorSeed;
  GeneratorSeed = seed;
  XorWithDraws(text);
  GeneratorSeed = saved;
}
