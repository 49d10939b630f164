// Splitting log text into lines: a line ends at CR LF, a lone CR or a lone
// LF; a last line without a break is still a line; a break at the very end
// adds no empty line. Unlike the list files' read form, a NUL byte is kept as
// an ordinary character, so a log that holds one loses nothing after it.
#ifndef HALDWICK_LOG_LOG_LINES_H_
#define HALDWICK_LOG_LOG_LINES_H_

#include <string>
#include <string_view>
#include <vector>

namespace haldwick {

std::vector<std::string> SplitLogText(std::string_view text);

}  // namespace haldwick

#endif  // HALDWICK_LOG_LOG_LINES_H_
