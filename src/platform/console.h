// The console that haldwickd writes its log and notices to.
#ifndef HALDWICK_PLATFORM_CONSOLE_H_
#define HALDWICK_PLATFORM_CONSOLE_H_

namespace haldwick {

// Makes the console show the program's UTF-8 text as such: on Windows the
// console's output code page becomes UTF-8 (it is the user's ANSI code page
// otherwise); POSIX terminals take the bytes as they are. Call at start.
void UseUtf8Console();

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_CONSOLE_H_
