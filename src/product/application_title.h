// The program's identity strings, which every layer may include: this
// header includes nothing and belongs to no layer.
#ifndef HALDWICK_PRODUCT_APPLICATION_TITLE_H_
#define HALDWICK_PRODUCT_APPLICATION_TITLE_H_

namespace haldwick {

// Window and message-box caption, tray tip, HTTP User-Agent, and part of the
// POP3 greeting and sign-off.
inline constexpr char kApplicationTitle[] = "Haldwick/2.0";

// The product's home page, sent as the Referer of every fetch and shown in
// the Information dialog. The host is a reserved example name: the request
// tells the CGI where it comes from without pointing at anyone's server.
inline constexpr char kRefererURL[] = "http://haldwick.example/software/haldwick/";

}  // namespace haldwick

#endif  // HALDWICK_PRODUCT_APPLICATION_TITLE_H_
