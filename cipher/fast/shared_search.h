#pragma once
// One block's shuffle search shared by a team of threads. The draws of a
// block are known in advance (jump-ahead), and the permutation is the order
// in which the positions first appear among them. The draw sequence is cut
// into chunks, handed out through one counter; each thread scans its chunk
// against what it knows taken and collects the positions new to it in draw
// order; chunks are merged strictly in chunk order against the block's
// shared record of taken positions, and each chunk's positions are written
// into the table right after its merge. The chunk that takes the last
// position knows the block's last draw, hence the state the next block
// starts from.

#include <cstdint>

/// A team: the calling thread of SearchShared plus helper threads that wait
/// (spinning briefly, then sleeping) for the next block.
struct SearchTeam;

/// A team with `helpers` threads of its own (0: the caller searches alone),
/// or as many as the system gives. Throws std::bad_alloc, having freed what it
/// took, when its memory is refused.
SearchTeam* StartSearchTeam(int helpers);

/// Ends the helper threads and frees the team.
void StopSearchTeam(SearchTeam* team);

/// What FindPermutation(stirred, n, table, ..., vectors) gives: fills
/// table[1..n] with the order of first appearance and returns the state after
/// the block's last draw. The caller searches alone small blocks, blocks
/// without the vector instructions, and any block while the team is measured
/// slower than the caller alone (a busy machine); see SearchAlwaysShared.
/// One caller at a time.
uint32_t SearchShared(SearchTeam& team, uint32_t stirred, uint16_t n, uint16_t* table, bool vectors);
