#include "app/japanese_notice.h"

namespace haldwick {
namespace {

struct NoticeText {
  std::string_view english;
  const char* japanese;
};

// The gateway's own English notices, as the window says them. The window's
// other texts are Japanese already.
constexpr NoticeText kJapaneseNotices[] = {
    {"Application Directory Error.", "アプリケーションディレクトリを作成または使用できません。"},
    {"Instance Lock Error.", "二重起動を防ぐロックファイルを作成できません。"},
    {"Unknown Error.", "不明なエラーが発生しました。"},
    {"Signal Error.", "シグナルの受け取りを設定できません。"},
    {"Haldwick.INI Write Error.", "Haldwick.INI に書き込めません。設定は保存されていません。"},
    {"Secret Key Error.", "パスワードを保護する鍵を読み込めません。設定は保存されていません。"},
    {"File Write Error.", "ファイルに書き込めません。"},
};

}  // namespace

const char* JapaneseNotice(std::string_view english) {
  for (const NoticeText& notice : kJapaneseNotices) {
    if (notice.english == english) return notice.japanese;
  }
  return nullptr;
}

}  // namespace haldwick
