// The tool's side of the fast pass's settings (cipher/fast/fast_pass_knobs.h):
// every pass is made as it stands, and no report is kept.

#include "cipher/fast/fast_pass_knobs.h"

FastPassSettings PassSettings() { return {}; }

void NotePassReport(const FastPassReport&) {}
