// MMail: one message of an open POP3 session.
#ifndef HALDWICK_MAILBOX_MAIL_H_
#define HALDWICK_MAILBOX_MAIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace haldwick {

// A stored message ends with the line "." CR LF, which doubles as the POP3
// terminator; it is not part of the message's size.
inline constexpr std::int64_t kEndLineBytes = 3;

// True when `text` is already in the form GetMessage gives: no NUL byte,
// every CR followed by LF, every LF preceded by CR, and ending in CR LF (or
// empty). Files written by the store always are.
bool IsTransmissionForm(std::string_view text);

// IsTransmissionForm in two parts, for a text that arrives piece by piece:
// it holds exactly when FormBoundsSound(text) does (empty, or neither LF nor
// NUL first and CR LF last) and LineEndsPaired holds over [1, size), which
// may be checked in adjacent ranges as the pieces come. LineEndsPaired: no
// byte of text[from, to) is NUL, and each is an LF exactly where the byte
// before it is a CR. Requires 1 <= from, to <= text.size().
bool FormBoundsSound(std::string_view text);
bool LineEndsPaired(std::string_view text, std::size_t from, std::size_t to);

// Whether a list entry names a file directly in the mailbox directory: not
// empty, no separator of either system ('/' or '\\'), and neither "." nor
// "..". The lists are input like any other: an entry that is no such name
// counts as a file that does not exist, so that no command reads or removes
// a file elsewhere.
bool IsMailboxFileName(std::string_view name);

// The line that says why such an entry is served as missing, for the log:
// "FILENAMELIST.DAT entry N ( name ): not a file of the mailbox directory",
// with N from 1 and control bytes of the name shown as "?". Empty for an
// entry that names a file of the directory.
std::string RefusedEntryReason(std::size_t index, std::string_view name);

// What GetMessage makes of a message file's bytes: the bytes themselves when
// they are in transmission form, otherwise their lines in the read form of
// the list files, each ended by CR LF.
std::string StoredText(std::string bytes);

// A record's texts are views. One made by its constructor keeps a copy of
// them, as any value does; one made by MMail::View looks into texts that the
// caller keeps for the record's life, so that a session's table of a large
// mailbox is one buffer per list rather than a few heap strings per message.
struct MMail {
  std::string_view FileName;    // the FILENAMELIST.DAT entry
  std::string_view Uidl;        // the UIDLLIST.DAT entry
  bool Deleted = false;         // set by DELE, cleared by RSET
  std::int32_t Size = -1;       // cached size in octets; -1 until measured
  std::string_view MailBoxDir;

  MMail() = default;
  MMail(std::string_view file_name, std::string_view uidl, std::string_view mail_box_dir);
  static MMail View(std::string_view file_name, std::string_view uidl,
                    std::string_view mail_box_dir) {
    MMail mail;
    mail.FileName = file_name;
    mail.Uidl = uidl;
    mail.MailBoxDir = mail_box_dir;
    return mail;
  }
  MMail(const MMail& other) { *this = other; }
  MMail& operator=(const MMail& other);
  MMail(MMail&&) noexcept = default;
  MMail& operator=(MMail&&) noexcept = default;

  // The size in octets: the file's length less the end line, measured once
  // per session. Throws MError "GetSize Error." when the file cannot be
  // opened or is shorter than the end line.
  std::int32_t GetSize();

  // The stored text, end line included, every line ended by CR LF and cut
  // at a NUL byte. Throws MError "Get Message Error.".
  std::string GetMessage() const;

  // For the update: true when the record stays in the lists. A marked
  // record's file is deleted; if that fails the record stays.
  bool Purge();

  // The file's path; empty when FileName is no file of the mailbox
  // directory (IsMailboxFileName), which every file operation then takes for
  // a file that does not exist.
  std::string Path() const;

 private:
  void Own(std::string_view file_name, std::string_view uidl, std::string_view mail_box_dir);
  std::unique_ptr<char[]> owned_;  // the three texts of a record that keeps its own
};

// Measures, a few files at once, every unmarked record of a large array that
// has not been measured yet, leaving each Size as GetSize would have left it;
// a file that cannot be measured is left at -1 for GetSize to report. STAT
// and LIST run it first, since one stat after another is what a large
// mailbox spends its time on there. A small array is left to GetSize.
void MeasureSizes(std::vector<MMail>& mails);

}  // namespace haldwick

#endif  // HALDWICK_MAILBOX_MAIL_H_
