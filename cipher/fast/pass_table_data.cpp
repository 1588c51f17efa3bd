// The table of the pass's states (cipher/fast/pass_states.bin, made by
// tools/pass_table), built into the program as read-only data.

#include "cipher/fast/pass_table.h"

#ifndef VAULTIX_PASS_TABLE_FILE
#error "VAULTIX_PASS_TABLE_FILE must name the table file"
#endif

#if defined(_WIN32)
#define VAULTIX_READ_ONLY_SECTION ".section .rdata,\"dr\"\n"
#define VAULTIX_LOCAL_SYMBOL(name) ""
#else
#define VAULTIX_READ_ONLY_SECTION ".section .rodata\n"
#define VAULTIX_LOCAL_SYMBOL(name) ".hidden " name "\n"
#endif

// The file's bytes between two symbols, the same way for ELF and PE; the
// code after goes on in the text section, where the compiler left it.
asm(VAULTIX_READ_ONLY_SECTION
    ".balign 16\n"
    ".globl vaultix_pass_table_begin\n" VAULTIX_LOCAL_SYMBOL("vaultix_pass_table_begin")
    "vaultix_pass_table_begin:\n"
    ".incbin \"" VAULTIX_PASS_TABLE_FILE "\"\n"
    ".globl vaultix_pass_table_end\n" VAULTIX_LOCAL_SYMBOL("vaultix_pass_table_end")
    "vaultix_pass_table_end:\n"
    ".text\n");

extern "C" const uint8_t vaultix_pass_table_begin[];
extern "C" const uint8_t vaultix_pass_table_end[];

namespace {

/// The built-in table as read, once.
struct BuiltInRead {
  PassTable Table;
  const char* Problem = nullptr;
};

const BuiltInRead& ReadBuiltIn() {
  static const BuiltInRead read = [] {
    BuiltInRead r;
    const auto size = static_cast<size_t>(vaultix_pass_table_end - vaultix_pass_table_begin);
    r.Problem = ReadPassTable(vaultix_pass_table_begin, size, r.Table);
    return r;
  }();
  return read;
}

}  // namespace

const PassTable* BuiltInPassTable() { return ReadBuiltIn().Problem == nullptr ? &ReadBuiltIn().Table : nullptr; }

const char* BuiltInPassTableProblem() { return ReadBuiltIn().Problem; }
