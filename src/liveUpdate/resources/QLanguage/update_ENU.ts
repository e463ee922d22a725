<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Update Quarlo Software</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>New versions of Quarlo product(s) detected.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>What's New?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>What's New</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Recommended Products</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Restart Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Update Now</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>%1 Updater</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>New versions of product(s) detected.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>File error: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Checking for new version(s), please wait......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Failure checking for new version(s), please check your network connection and try again.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Would you like to update now?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>The current installed product (%1) is up to date.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>The current installed product is up to date.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>View More History...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Updating the following product(s), please wait......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Updating %1, please wait...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Installing %1, please wait...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Update process finished.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Cancelling...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Advertisement</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Products</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Current Version</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>New Version</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Downloading %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Installing...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Installed</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Up to date</translation>
    </message>
</context>
</TS>
