<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>更新 Quarlo 軟體</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>偵測到 Quarlo 產品的新版本。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重試</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>有什麼新功能？</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>新功能</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>推薦產品</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>重新啟動 Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>%1 更新程式</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>偵測到產品的新版本。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>檔案錯誤：</translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>正在檢查新版本，請稍候......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>檢查新版本失敗，請檢查網路連線後再試一次。</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>是否立即更新？</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>目前安裝的產品（%1）已是最新版本。</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>目前安裝的產品已是最新版本。</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>檢視更多歷史記錄...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>正在更新下列產品，請稍候......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>正在更新 %1，請稍候...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>正在安裝 %1，請稍候...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>更新程序已完成。</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>正在取消...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>廣告</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>產品</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名稱</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>目前版本</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>新版本</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>狀態</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>等待中</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>正在下載 %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>正在安裝...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>已安裝</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>已是最新</translation>
    </message>
</context>
</TS>
