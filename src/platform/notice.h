// Notices for the user: texts that the window shows in a modal message box
// and haldwickd writes to standard error. ShowNotice returns only once the
// notice has been dismissed, so the caller does not go on before that.
#ifndef HALDWICK_PLATFORM_NOTICE_H_
#define HALDWICK_PLATFORM_NOTICE_H_

#include <functional>
#include <string>

namespace haldwick {

using NoticeSink = std::function<void(const std::string& text)>;

// Replaces the sink (an empty one restores the default, standard error).
// Returns the previous sink. Thread-safe.
NoticeSink SetNoticeSink(NoticeSink sink);

// Any thread. Blocks until the sink returns.
void ShowNotice(const std::string& text);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_NOTICE_H_
