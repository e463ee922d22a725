<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Quarlo ソフトウェアの更新</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Quarlo 製品の新しいバージョンが見つかりました。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>更新内容を見る</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>更新内容</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>おすすめ製品</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Quarlo を再起動</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>今すぐ更新</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>%1 アップデーター</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>製品の新しいバージョンが見つかりました。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>ファイル エラー: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>新しいバージョンを確認しています。しばらくお待ちください......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>新しいバージョンの確認に失敗しました。ネットワーク接続を確認してから、もう一度お試しください。</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>今すぐ更新しますか？</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>インストールされている製品 (%1) は最新です。</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>インストールされている製品は最新です。</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>履歴をもっと見る...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>次の製品を更新しています。しばらくお待ちください......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>%1 を更新しています。しばらくお待ちください...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>%1 をインストールしています。しばらくお待ちください...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>更新処理が完了しました。</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>キャンセルしています...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>広告</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>製品</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>現在のバージョン</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>新しいバージョン</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>バージョン</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>サイズ</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状態</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>待機中</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>ダウンロード中 %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>インストール中...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>インストール済み</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>最新</translation>
    </message>
</context>
</TS>
