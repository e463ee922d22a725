<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Aktualizace softwaru Quarlo</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Byly nalezeny nové verze produktů Quarlo.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Opakovat</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušit</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>Co je nového?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Co je nového</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Doporučené produkty</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Restartovat Quarlo</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Aktualizovat nyní</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>Aktualizační nástroj %1</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>Byly nalezeny nové verze produktů.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zavřít</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Chyba souboru: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Hledají se nové verze, čekejte prosím......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Hledání nových verzí se nezdařilo. Zkontrolujte připojení k síti a zkuste to znovu.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Chcete aktualizovat nyní?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>Nainstalovaný produkt (%1) je aktuální.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>Nainstalovaný produkt je aktuální.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Zobrazit další historii...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Probíhá aktualizace následujících produktů, čekejte prosím......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>Probíhá aktualizace %1, čekejte prosím...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>Probíhá instalace %1, čekejte prosím...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Aktualizace byla dokončena.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Probíhá rušení...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Reklama</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Produkty</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Neznámé</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Název</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Aktuální verze</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Nová verze</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Verze</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Velikost</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Stav</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualizovat</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Čeká</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Stahování %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Instalace...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Selhalo</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Nainstalováno</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Aktuální</translation>
    </message>
</context>
</TS>
