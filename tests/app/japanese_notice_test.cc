#include "app/japanese_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace haldwick {
namespace {

// Each notice as the Japanese and the English window show it.
TEST(WindowNoticeTest, EachNoticeInBothLanguages) {
  struct Row {
    const char* notice;
    const char* japanese;
    const char* english;
    bool gateway;  // one of the gateway's fixed English notices
  };
  const Row rows[] = {
      {"Secret Key Error.", "パスワードを保護する鍵を読み込めません。設定は保存されていません。",
       "The key that protects the passwords cannot be read. The settings have not been saved.",
       true},
      {"Haldwick.INI Write Error.", "Haldwick.INI に書き込めません。設定は保存されていません。",
       "Haldwick.INI cannot be written. The settings have not been saved.", true},
      {"メール処理中です。", "メール処理中です。", "Mail is being processed.", false},
      {"'' は整数ではありません", "'' は整数ではありません", "'' is not a whole number", false},
      {"'70000' は 0 から 65535 までのポート番号ではありません",
       "'70000' は 0 から 65535 までのポート番号ではありません",
       "'70000' is not a port number from 0 to 65535", false},
      {"ﾌｧｲﾙ C:\\box\\UIDLLIST.DAT は開けません", "ﾌｧｲﾙ C:\\box\\UIDLLIST.DAT は開けません",
       "The file C:\\box\\UIDLLIST.DAT cannot be opened", false},
      // Both languages in one text: the English window keeps its line.
      {"URLLIST.DAT を読み込めませんでした。\nURLLIST.DAT could not be read.",
       "URLLIST.DAT を読み込めませんでした。\nURLLIST.DAT could not be read.",
       "URLLIST.DAT could not be read.", false},
      // A second line that is not English stays with the first.
      {"一行目\n二行目", "一行目\n二行目", "一行目\n二行目", false},
      // Near misses of the patterns and plain texts stay as they are.
      {"' は整数ではありません", "' は整数ではありません", "' は整数ではありません", false},
      {"Bind Error.", "Bind Error.", "Bind Error.", false},
      {"", "", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WindowNotice(row.notice, UiLanguage::kJapanese), row.japanese) << row.notice;
    EXPECT_EQ(WindowNotice(row.notice, UiLanguage::kEnglish), row.english) << row.notice;
    EXPECT_EQ(IsGatewayNotice(row.notice), row.gateway) << row.notice;
  }
}

}  // namespace
}  // namespace haldwick
