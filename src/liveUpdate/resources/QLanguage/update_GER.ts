<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>LiveUpdateDlg</name>
    <message>
        <source>Update Quarlo Software</source>
        <translation>Quarlo-Software aktualisieren</translation>
    </message>
    <message>
        <source>New versions of Quarlo product(s) detected.</source>
        <translation>Neue Versionen von Quarlo-Produkten gefunden.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>What's New?</source>
        <translation>Was ist neu?</translation>
    </message>
    <message>
        <source>What's New</source>
        <translation>Neuigkeiten</translation>
    </message>
    <message>
        <source>Recommended Products</source>
        <translation>Empfohlene Produkte</translation>
    </message>
    <message>
        <source>Restart Quarlo</source>
        <translation>Quarlo neu starten</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Jetzt aktualisieren</translation>
    </message>
    <message>
        <source>%1 Updater</source>
        <translation>%1-Aktualisierung</translation>
    </message>
    <message>
        <source>New versions of product(s) detected.</source>
        <translation>Neue Produktversionen gefunden.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>File error: </source>
        <translation>Dateifehler: </translation>
    </message>
    <message>
        <source>Checking for new version(s), please wait......</source>
        <translation>Suche nach neuen Versionen, bitte warten......</translation>
    </message>
    <message>
        <source>Failure checking for new version(s), please check your network connection and try again.</source>
        <translation>Die Suche nach neuen Versionen ist fehlgeschlagen. Bitte überprüfen Sie Ihre Netzwerkverbindung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Would you like to update now?</source>
        <translation>Möchten Sie jetzt aktualisieren?</translation>
    </message>
    <message>
        <source>The current installed product (%1) is up to date.</source>
        <translation>Das installierte Produkt (%1) ist auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>The current installed product is up to date.</source>
        <translation>Das installierte Produkt ist auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>View More History...</source>
        <translation>Weiteren Verlauf anzeigen...</translation>
    </message>
    <message>
        <source>Updating the following product(s), please wait......</source>
        <translation>Die folgenden Produkte werden aktualisiert, bitte warten......</translation>
    </message>
    <message>
        <source>Updating %1, please wait...</source>
        <translation>%1 wird aktualisiert, bitte warten...</translation>
    </message>
    <message>
        <source>Installing %1, please wait...</source>
        <translation>%1 wird installiert, bitte warten...</translation>
    </message>
    <message>
        <source>Update process finished.</source>
        <translation>Aktualisierung abgeschlossen.</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Wird abgebrochen...</translation>
    </message>
    <message>
        <source>Advertisement</source>
        <translation>Werbung</translation>
    </message>
    <message>
        <source>Products</source>
        <translation>Produkte</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Aktuelle Version</translation>
    </message>
    <message>
        <source>New Version</source>
        <translation>Neue Version</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Wartend</translation>
    </message>
    <message>
        <source>Downloading %1%...</source>
        <translation>Herunterladen %1%...</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Wird installiert...</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Installiert</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>Aktuell</translation>
    </message>
</context>
</TS>
