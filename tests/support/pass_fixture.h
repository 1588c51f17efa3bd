#pragma once
// Test support: puts the whole cipher state where a pass under a password
// starts, as the file processing does right before it.

#include <string_view>

#include "cipher/block_schedule.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "cipher/shared_generator.h"

/// Digests, RC4 key, generator, keystream state and block schedule as at the
/// start of a pass under `password`.
inline void StartPass(std::string_view password) {
  const Text text = MakeText(password);
  Digests = {CheckDigest(text), SeedDigest(text)};
  Rc4Setup(text);
  StartPassState();
}
