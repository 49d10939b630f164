// The texts of one message as IMAP serves it: the message itself made from
// its stored form, header fields unfolded, and the decoders that header and
// text search need (quoted-printable, base64, RFC 2047 encoded words).
// Pure; no library, so that both systems' builds have it.
#ifndef HALDWICK_IMAP_MESSAGE_TEXT_H_
#define HALDWICK_IMAP_MESSAGE_TEXT_H_

#include <string>
#include <string_view>

namespace haldwick::imap {

// The message from its stored form: the stored text is in POP3 transmission
// form (dot-stuffed, ending in the line "."), so the end line goes and a
// line's doubled leading dot becomes one. A lone LF is sent as CR LF, as
// IMAP wants every line. Its size is RFC822.SIZE.
std::string MessageFromStored(std::string_view stored);

// MessageFromStored(stored).size(), counted without building the message:
// what the index keeps as RFC822.SIZE when a message is stored.
std::size_t MessageSizeFromStored(std::string_view stored);

// A header field's value with its folding undone (each CR LF that is
// followed by a space or a tab removed) and the blanks at both ends trimmed.
std::string UnfoldValue(std::string_view raw_value);

std::string DecodeQuotedPrintable(std::string_view text);
// Skips characters outside the base64 alphabet, as RFC 2045 asks.
std::string DecodeBase64(std::string_view text);
// A body's text for searching, decoded by its Content-Transfer-Encoding
// (quoted-printable and base64; others as they are).
std::string DecodeTransfer(std::string_view body, std::string_view encoding);

// A header value with its RFC 2047 encoded words decoded to UTF-8 (charsets
// UTF-8, US-ASCII and ISO-8859-1; words in other charsets keep their
// decoded octets). Blanks between two encoded words go, as the RFC asks.
std::string DecodeEncodedWords(std::string_view value);

// Text in ISO-8859-1 as UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// Upper-cases ASCII letters only.
std::string AsciiUpper(std::string_view text);

// Whether `needle` occurs in `haystack`, comparing ASCII letters without
// regard to case and UTF-8 letters of Latin-1 and Greek/Cyrillic by simple
// case folding; an empty needle is found everywhere.
bool ContainsFolded(std::string_view haystack, std::string_view needle);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_MESSAGE_TEXT_H_
