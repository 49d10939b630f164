// Windows only: the name of the system objects (mutex, events) that belong
// to the gateway of one application directory. Internal to the platform
// layer.
#ifndef HALDWICK_PLATFORM_INSTANCE_NAME_WIN_H_
#define HALDWICK_PLATFORM_INSTANCE_NAME_WIN_H_

#include <string>

namespace haldwick {

// "HALDWICK" for the executable's own folder, "HALDWICK-" and a hash of the
// folder's full path (in lower case: the file system ignores case) for any
// other. Other objects of the instance add a suffix ("-FORWARD").
std::string InstanceObjectName(const std::string& app_dir);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_INSTANCE_NAME_WIN_H_
