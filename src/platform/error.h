// The failure type of the whole system: a short English text with an exact
// wording ("Bind Error."), thrown by the layer that fails and caught, replaced
// or logged by the layers above it.
#ifndef HALDWICK_PLATFORM_ERROR_H_
#define HALDWICK_PLATFORM_ERROR_H_

#include <exception>
#include <utility>

namespace haldwick {

// Only string literals make an ErrorText, so every failure text is written at
// its throw site and a grep finds it.
struct ErrorText {
  consteval ErrorText(const char* s) : text(s) {}  // NOLINT: implicit on purpose
  const char* text;
};

class MError final : public std::exception {
 public:
  explicit MError(ErrorText t) noexcept : text_(t.text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

// Runs body; any failure inside it (an MError or any other exception) leaves
// as `outer`. This is how a command turns an inner text into its own.
template <typename Body>
decltype(auto) Relabel(ErrorText outer, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception&) {
    throw MError(outer);
  }
}

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_ERROR_H_
