<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>haldwick::Form1Window</name>
    <message>
        <source>ファイル(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>ログをクリア(&amp;C)</source>
        <translation>&amp;Clear the log</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>メール受信(&amp;M)</source>
        <translation>&amp;Mail</translation>
    </message>
    <message>
        <source>全て受信(&amp;A)</source>
        <translation>Receive &amp;all</translation>
    </message>
    <message>
        <source>受信中止(&amp;P)</source>
        <translation>Sto&amp;p</translation>
    </message>
    <message>
        <source>受信を中断する</source>
        <translation>Stop receiving</translation>
    </message>
    <message>
        <source>POP&amp;3サーバー</source>
        <translation>POP&amp;3 server</translation>
    </message>
    <message>
        <source>起動(&amp;S)</source>
        <translation>&amp;Start</translation>
    </message>
    <message>
        <source>停止(&amp;P)</source>
        <translation>Sto&amp;p</translation>
    </message>
    <message>
        <source>表示(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>タスクトレイに格納(&amp;T)</source>
        <translation>Hide in the &amp;tray</translation>
    </message>
    <message>
        <source>その他(&amp;O)</source>
        <translation>&amp;Other</translation>
    </message>
    <message>
        <source>設定(&amp;P)</source>
        <translation>&amp;Preferences</translation>
    </message>
    <message>
        <source>情報(&amp;I)</source>
        <translation>&amp;Information</translation>
    </message>
    <message>
        <source>コピー(&amp;C)</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>全てコピー(&amp;A)</source>
        <translation>Copy &amp;all</translation>
    </message>
    <message>
        <source>クリア(&amp;L)</source>
        <translation>C&amp;lear</translation>
    </message>
    <message>
        <source>タスクトレイから出す(&amp;T)</source>
        <translation>Show from the &amp;tray</translation>
    </message>
    <message>
        <source>新着メールが %1 通あります</source>
        <translation>%1 new message(s)</translation>
    </message>
</context>
<context>
    <name>haldwick::TForm2</name>
    <message>
        <source>追加(&amp;A)</source>
        <translation>&amp;Add</translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>テスト(&amp;T)</source>
        <translation>&amp;Test</translation>
    </message>
    <message>
        <source>CGIのURL</source>
        <translation>URL of the CGI</translation>
    </message>
    <message>
        <source>ユーザ名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>パスワード</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>ポート</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>POP3サーバー</source>
        <translation>POP3 server</translation>
    </message>
    <message>
        <source>プロキシサーバーを使用する</source>
        <translation>Use a proxy server</translation>
    </message>
    <message>
        <source>プロキシサーバー</source>
        <translation>Proxy server</translation>
    </message>
    <message>
        <source>プロキシ</source>
        <translation>Proxy</translation>
    </message>
    <message>
        <source>受信チェックを行う</source>
        <translation>Check for mail</translation>
    </message>
    <message>
        <source>分ごと</source>
        <translation>minutes apart</translation>
    </message>
    <message>
        <source>受信チェック</source>
        <translation>Mail check</translation>
    </message>
    <message>
        <source>スクリプトに記述したものと同じ認証コードを入力して下さい</source>
        <translation>Enter the authentication code written in the script</translation>
    </message>
    <message>
        <source>認証コード</source>
        <translation>Authentication code</translation>
    </message>
    <message>
        <source>起動時にタスクトレイに格納する</source>
        <translation>Start hidden in the tray</translation>
    </message>
    <message>
        <source>自動（システムに合わせる）</source>
        <translation>Automatic (as the system)</translation>
    </message>
    <message>
        <source>言語（次回の起動から）</source>
        <translation>Language (from the next start)</translation>
    </message>
    <message>
        <source>起動</source>
        <translation>Start-up</translation>
    </message>
    <message>
        <source>localhostのみ接続を許可する（推奨）</source>
        <translation>Allow connections from localhost only (recommended)</translation>
    </message>
    <message>
        <source>以下のホストのみ接続を許可する</source>
        <translation>Allow connections from these hosts only</translation>
    </message>
    <message>
        <source>セキュリティ</source>
        <translation>Security</translation>
    </message>
    <message>
        <source>STLSで暗号化を許可する</source>
        <translation>Allow encryption with STLS</translation>
    </message>
    <message>
        <source>ローカル以外からの接続には暗号化を必須にする</source>
        <translation>Require encryption for connections from other machines</translation>
    </message>
    <message>
        <source>参照(&amp;B)...</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>参照(&amp;R)...</source>
        <translation>B&amp;rowse...</translation>
    </message>
    <message>
        <source>IMAPポート（0で使用しない）</source>
        <translation>IMAP port (0: not used)</translation>
    </message>
    <message>
        <source>IMAPSポート（0で使用しない）</source>
        <translation>IMAPS port (0: not used)</translation>
    </message>
    <message>
        <source>POP3Sポート（0で使用しない）</source>
        <translation>POP3S port (0: not used)</translation>
    </message>
    <message>
        <source>証明書ファイル</source>
        <translation>Certificate file</translation>
    </message>
    <message>
        <source>秘密鍵ファイル</source>
        <translation>Private key file</translation>
    </message>
    <message>
        <source>空欄のときは自動作成した証明書を使います</source>
        <translation>When empty, a certificate made by the program is used</translation>
    </message>
    <message>
        <source>フィンガープリント（SHA-256）</source>
        <translation>Fingerprint (SHA-256)</translation>
    </message>
    <message>
        <source>暗号化</source>
        <translation>Encryption</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>PEMファイル</source>
        <translation>PEM file</translation>
    </message>
    <message>
        <source>PEM (*.pem *.crt *.key);;すべてのファイル (*)</source>
        <translation>PEM (*.pem *.crt *.key);;All files (*)</translation>
    </message>
</context>
</TS>
