// The two value boards beside the menus: "Information" (sig_inf) with the
// tuning and reception quantities and "Status" (stat) with the lock flags,
// AGCs and the input port bit.
#pragma once
#include "ui/board.h"

// An inline namespace: the tool names the boards unqualified, while the
// symbols stay apart from the C library's stat(), which a global object of
// that name would interpose. Where <sys/stat.h> is also seen (test
// programs), write status_boards::stat.
inline namespace status_boards {
extern board sig_inf;
extern board stat;
}  // namespace status_boards

// Configures, names and draws both boards, every cell with its placeholder.
void board_setting();
