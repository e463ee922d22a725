<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>更新 Quarlo 软件</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>检测到 Quarlo 产品的新版本。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>有什么新功能？</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>新功能</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>推荐产品</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>重新启动 Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>%1 更新程序</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>检测到产品的新版本。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>文件错误：</translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>正在检查新版本，请稍候......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>检查新版本失败，请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>是否立即更新？</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>当前安装的产品（%1）已是最新版本。</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>当前安装的产品已是最新版本。</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>查看更多历史记录...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>正在更新以下产品，请稍候......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>正在更新 %1，请稍候...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>正在安装 %1，请稍候...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>更新过程已完成。</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>正在取消...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>广告</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>产品</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>当前版本</translation>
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
        <translation>状态</translation>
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
        <translation>正在下载 %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>正在安装...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>已安装</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>已是最新</translation>
    </message>
</context>
</TS>
