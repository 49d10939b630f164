// The window's Japanese texts for the gateway's own English notices. Both
// windows (Qt and Win32) show a notice in Japanese where it has one here;
// haldwickd writes the English text.
#ifndef HALDWICK_APP_JAPANESE_NOTICE_H_
#define HALDWICK_APP_JAPANESE_NOTICE_H_

#include <string_view>

namespace haldwick {

// The Japanese form of one of the gateway's English notices
// ("Instance Lock Error."), or null for any other text.
const char* JapaneseNotice(std::string_view english);

}  // namespace haldwick

#endif  // HALDWICK_APP_JAPANESE_NOTICE_H_
