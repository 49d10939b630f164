/*
 * Passes log text to the line splitter that keeps NUL bytes.
 */
#include "log/log_lines.h"

#include "mailbox/string_list.h"

namespace haldwick {

std::vector<std::string> SplitLogText(std::string_view text) { return SplitLinesKeepingNul(text); }

}  // namespace haldwick
