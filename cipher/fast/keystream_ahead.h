#pragma once
// The pass's keystream made ahead of its use. A keystream byte depends only
// on the password and on its position in the pass, never on the data or the
// shuffle, so it can be made on a thread of its own while the pass shuffles.
// Byte j is (KeystreamState AND FFh) XOR the RC4 byte that the j-th
// CipherByte call of the pass combines with its data byte.

#include <cstddef>
#include <cstdint>

/// Starts making the keystream of a pass from the current Rc4,
/// KeystreamState and Digests.Seed (as the pass starts them). With
/// `ownThread` the bytes are made on a thread of their own, ahead of use;
/// without, when taken. A run still going is stopped first.
void StartKeystreamAhead(bool ownThread);

/// Copies the next `count` keystream bytes of the run to `out`.
void TakeKeystream(uint8_t* out, size_t count);

/// Ends the run: Rc4 and KeystreamState become exactly what as many
/// CipherByte calls as bytes were taken would have left.
void StopKeystreamAhead();
