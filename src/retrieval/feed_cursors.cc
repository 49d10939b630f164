/*
 * Keeps one line of offer and cursor per URL in a small text file. Reading goes through LoadLines
 * and ParseLine, which drop lines they cannot split; saving loads every line, swaps or removes the
 * one for the URL, and writes the whole list back with LineText. Dropped lines and unknown feature
 * words therefore vanish at the next rewrite.
 */
#include "retrieval/feed_cursors.h"

#include <optional>
#include <vector>

#include "mailbox/string_list.h"
#include "platform/file.h"
#include "platform/replace_files.h"

namespace haldwick {
namespace {

struct Line {
  FeedOffer offer;
  std::string url;
};

// Splits at the first two blanks only, so the URL may hold blanks itself. In "cursor,gzip =A1 U"
// the blanks are at 11 and 15, giving the features "cursor,gzip", the cursor "=A1" and the URL
// "U".
std::optional<Line> ParseLine(std::string_view text) {
  const std::size_t first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos || second + 1 >= text.size()) return std::nullopt;
  Line line;
  const std::string_view features = text.substr(0, first);
  const std::string_view cursor = text.substr(first + 1, second - first - 1);
  for (std::string_view rest = features; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string_view word = rest.substr(0, comma);
    if (word == "cursor") line.offer.cursor = true;
    if (word == "gzip") line.offer.gzip = true;
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
  }
  if (cursor.starts_with("=") && IsCursorToken(cursor.substr(1))) {
    line.offer.token = std::string(cursor.substr(1));
  } else {
    // Without a usable token the cursor feature is withdrawn, while gzip stays as read.
    line.offer.cursor = false;
  }
  line.url = std::string(text.substr(second + 1));
  return line;
}

std::string LineText(const Line& line) {
  std::string text;
  if (line.offer.cursor) text += "cursor";
  if (line.offer.gzip) text += text.empty() ? "gzip" : ",gzip";
  text += line.offer.cursor ? " =" + line.offer.token : " -";
  text += ' ';
  text += line.url;
  return text;
}

// A missing file counts as readable and empty; `readable` turns false only when an existing file
// fails to load.
std::vector<Line> LoadLines(const std::string& path, bool* readable) {
  std::vector<Line> lines;
  *readable = true;
  if (!FileExists(path)) return lines;
  MStringList list;
  if (list.LoadFromFile(path) != ReadStatus::kOk) {
    *readable = false;
    return lines;
  }
  for (const std::string& text : list.Strings) {
    if (std::optional<Line> line = ParseLine(text)) lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace

FeedOffer LoadFeedOffer(const std::string& app_dir, std::string_view url) {
  bool readable = true;
  for (Line& line : LoadLines(JoinPath(app_dir, kFeedCursorsName), &readable)) {
    if (line.url == url) return std::move(line.offer);
  }
  return {};
}

bool SaveFeedOffer(const std::string& app_dir, std::string_view url, const FeedOffer& offer) {
  const std::string path = JoinPath(app_dir, kFeedCursorsName);
  bool readable = true;
  std::vector<Line> lines = LoadLines(path, &readable);
  // An unreadable file is replaced: it only ever costs a full fetch.
  std::vector<std::string> texts;
  bool found = false;
  for (const Line& line : lines) {
    if (line.url == url) {
      // Later duplicates of the URL are dropped; the first line is the one LoadFeedOffer uses.
      if (found) continue;
      found = true;
      if (offer.cursor || offer.gzip) texts.push_back(LineText({offer, std::string(url)}));
    } else {
      texts.push_back(LineText(line));
    }
  }
  // A new URL goes to the end. After a failed load nothing is found either, so even an empty offer
  // goes on to write a fresh, empty list.
  if (!found) {
    // Nothing to record and nothing to drop: the file stays as it is.
    if (!offer.cursor && !offer.gzip && readable) return true;
    if (offer.cursor || offer.gzip) texts.push_back(LineText({offer, std::string(url)}));
  }
  return ReplaceFile(path, JoinLines(texts));
}

bool FeedCursorsInUse(const std::string& app_dir) {
  const std::string path = JoinPath(app_dir, kFeedCursorsName);
  bool readable = true;
  const std::vector<Line> lines = LoadLines(path, &readable);
  // A file that cannot be read may hold cursors.
  if (!readable) return true;
  for (const Line& line : lines) {
    if (line.offer.cursor) return true;
  }
  return false;
}

}  // namespace haldwick
